/*
 * Builds a detector model with three output grids in memory and writes it to a file for the tests
 * to load. The constructor gives every output one run filled with a single value, and the setters
 * then overwrite single cells of a chosen run. A run must be added before its cells are set, and
 * writing saves the model as it stands at that moment.
 */
#include "detector_fixture.h"

#include <stdexcept>

namespace testsupport {

namespace {
// The result indexes m_model.outputs, so it must follow the order in which the constructor adds
// them.
int outputIndexOf(int stride) {
    switch (stride) {
    case 8: return 0;
    case 16: return 1;
    case 32: return 2;
    default: throw std::invalid_argument("stride must be 8, 16 or 32");
    }
}
}  // namespace

DetectorFixture::DetectorFixture(float fill) {
    rknn_fixture::Tensor input;
    input.name = "images";
    input.dims = {1, 640, 640, 3};
    input.type = RKNN_TENSOR_UINT8;
    input.fmt = RKNN_TENSOR_NHWC;
    m_model.inputs.push_back(input);
    const char *names[] = {"stride8", "stride16", "stride32"};
    for (int i = 0; i < 3; ++i) {
        uint32_t grid = 640u / (8u << i);
        rknn_fixture::Tensor out;
        out.name = names[i];
        out.dims = {1, 18, grid, grid};
        out.runs.assign(1, std::vector<float>(18u * grid * grid, fill));
        m_model.outputs.push_back(out);
    }
}

void DetectorFixture::setCell(int stride, int anchor, int row, int col, float x, float y, float w,
                              float h, float objectness, float cls, int run) {
    auto &tensor = m_model.outputs.at(static_cast<size_t>(outputIndexOf(stride)));
    const int grid = 640 / stride;
    // A column past the grid would otherwise land in the next row, an index data.at accepts.
    if (anchor < 0 || anchor > 2 || row < 0 || row >= grid || col < 0 || col >= grid)
        throw std::out_of_range("cell outside the grid");
    auto &data = tensor.runs.at(static_cast<size_t>(run));
    const size_t plane = static_cast<size_t>(grid) * static_cast<size_t>(grid);
    const size_t cell = static_cast<size_t>(row) * static_cast<size_t>(grid) + static_cast<size_t>(col);
    const float values[6] = {x, y, w, h, objectness, cls};
    // Values lie in separate planes: stride 32, anchor 1, row 3, column 14 puts objectness at (6 +
    // 4) * 400 + 74 = 4074.
    for (int k = 0; k < 6; ++k)
        data.at(static_cast<size_t>(anchor * 6 + k) * plane + cell) = values[k];
}

void DetectorFixture::setPassingCell(int stride, int anchor, int row, int col, int run) {
    // sigmoid(10) * sigmoid(10) is well above both thresholds.
    setCell(stride, anchor, row, col, 0.0f, 0.0f, 0.0f, 0.0f, 10.0f, 10.0f, run);
}

int DetectorFixture::addRun() {
    // The new run starts as a copy of the last, so cells set earlier stay until overwritten.
    for (auto &out : m_model.outputs) out.runs.push_back(out.runs.back());
    return static_cast<int>(m_model.outputs.front().runs.size()) - 1;
}

std::string DetectorFixture::writeTo(const std::string &dir) const {
    std::string path = dir + "/package_detect.rknn";
    if (!rknn_fixture::write(path, m_model)) throw std::runtime_error("cannot write " + path);
    return path;
}

}  // namespace testsupport
