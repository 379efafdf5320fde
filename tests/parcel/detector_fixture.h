// Fixture models shaped like the parcel detector: one 640x640x3 uint8 input and the
// three raw output tensors of strides 8, 16 and 32 (1 x 18 x G x G each).
#pragma once

#include <string>

#include "rknn_fixture.h"

namespace testsupport {

class DetectorFixture {
public:
    // Every logit starts at `fill`; the default keeps every cell below the
    // objectness threshold, so the network "sees" nothing.
    explicit DetectorFixture(float fill = -10.0f);

    // Sets the six logits of one cell of one anchor: box x, y, w, h, objectness, class.
    void setCell(int stride, int anchor, int row, int col, float x, float y, float w, float h,
                 float objectness, float cls, int run = 0);
    // A cell that passes both thresholds and decodes to the box whose top-left is
    // at (-0.5*anchor_w + (col+0.5)*stride, ...) — box logits 0, i.e. offsets 0.5, size 1.
    void setPassingCell(int stride, int anchor, int row, int col, int run = 0);
    // Adds another run (a copy of the last one) and returns its index.
    int addRun();
    rknn_fixture::Model &model() { return m_model; }
    // Writes the model as <dir>/package_detect.rknn and returns that path.
    std::string writeTo(const std::string &dir) const;

private:
    rknn_fixture::Model m_model;
};

}  // namespace testsupport
