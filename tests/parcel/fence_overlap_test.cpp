// Fence overlap: the two measures of a parcel against a fence, and which parcels each
// flagged fence keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine_probe.h"
#include "log_capture.h"

using testsupport::box;
using testsupport::EngineProbe;
using testsupport::LogCapture;

namespace {

// Compares floats exactly, because the engine is expected to hand back the objects it was given,
// not recomputed ones.
bool sameObject(const Object &a, const Object &b) {
    return a.rect == b.rect && a.label == b.label && a.prob == b.prob;
}

}  // namespace

// The first measure divides the shared area by the area of the union, the second by the area of
// the parcel alone. Half a 10 x 10 parcel inside an equal fence shares 50, giving 50/150 and
// 50/100. Swapping the arguments therefore changes only the second. A divisor of zero yields NaN:
// a parcel of zero size makes the ratio 0/0, while the IoU becomes 0/0 only when both areas are
// zero. The largest fence covers 4e10, so areas must not be computed in 32-bit integers.
TEST(FenceOverlap, Measures) {
    struct Case {
        const char *name;
        cv::Rect parcel, fence;
        float iou, ratio;  // NAN: not a number
    } cases[] = {
        {"small parcel in a large fence", {0, 0, 10, 10}, {0, 0, 100, 100}, 0.01f, 1.0f},
        {"half the parcel inside", {0, 0, 10, 10}, {5, 0, 10, 10}, 50.0f / 150.0f, 0.5f},
        {"fence inside the parcel", {0, 0, 100, 100}, {10, 10, 80, 80}, 0.64f, 0.64f},
        {"arguments swapped: the ratio follows the parcel", {0, 0, 100, 100}, {0, 0, 10, 10}, 0.01f,
         0.01f},
        {"apart", {0, 0, 10, 10}, {20, 20, 10, 10}, 0.0f, 0.0f},
        {"touching along an edge", {0, 0, 10, 10}, {10, 0, 10, 10}, 0.0f, 0.0f},
        {"parcel of zero size", {5, 5, 0, 0}, {0, 0, 10, 10}, 0.0f, NAN},
        {"fence of zero size", {0, 0, 10, 10}, {5, 5, 0, 0}, 0.0f, 0.0f},
        {"both of zero size", {5, 5, 0, 0}, {5, 5, 0, 0}, NAN, NAN},
        {"fence far larger than 32-bit areas", {0, 0, 10, 10}, {-100000, -100000, 200000, 200000},
         100.0f / 4e10f, 1.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects -1, so an output left unwritten would show.
        float iou = -1, ratio = -1;
        calculateIntersectionInfo(c.parcel, c.fence, iou, ratio);
        // NaN compares unequal to everything, itself included, so it needs its own check.
        if (std::isnan(c.iou))
            EXPECT_TRUE(std::isnan(iou)) << iou;
        else
            EXPECT_FLOAT_EQ(iou, c.iou);
        if (std::isnan(c.ratio))
            EXPECT_TRUE(std::isnan(ratio)) << ratio;
        else
            EXPECT_FLOAT_EQ(ratio, c.ratio);
    }
}

// A parcel is kept when either measure is high enough: IoU past 0.45 or ratio past 0.8. In the
// 9/19 case the ratio is only 9/12 = 0.75, so the IoU of about 0.47 decides; in the 8/10 case the
// IoU is 8/102 and the ratio decides. A parcel of zero size has a NaN ratio, which exceeds no
// threshold.
TEST(FenceOverlap, WhichParcelsAFenceKeeps) {
    struct Case {
        const char *name;
        Object parcel;
        cv::Rect_<float> fence;
        bool counted;
    } cases[] = {
        {"whole parcel inside: ratio 1", box(0, 0, 10, 10), {0, 0, 100, 100}, true},
        {"half inside, IoU 0.33", box(0, 0, 10, 10), {5, 0, 10, 10}, false},
        {"fence inside the parcel, IoU 0.64", box(0, 0, 100, 100), {10, 10, 80, 80}, true},
        {"IoU just above 0.45 (9/19)", box(0, 0, 12, 1), {3, 0, 16, 1}, true},
        // Both tests compare the float measure in double: 0.45f lies below 0.45 ...
        {"IoU of exactly 9/20", box(0, 0, 12, 1), {3, 0, 17, 1}, false},
        // ... while 0.8f lies above 0.8.
        {"ratio of exactly 8/10", box(0, 0, 10, 1), {2, 0, 100, 1}, true},
        {"ratio 7/10", box(0, 0, 10, 1), {3, 0, 100, 1}, false},
        // Coordinates are rounded half to even: 10.5 to 10 (6 of 7 columns inside) ...
        {"x 10.5 becomes 10", box(10.5f, 0, 7, 7), {0, 0, 16, 7}, true},
        // ... and 11.5 to 12 (5 of 7 inside; 11 would have given 6).
        {"x 11.5 becomes 12", box(11.5f, 0, 7, 7), {0, 0, 17, 7}, false},
        {"parcel of zero size", box(5, 5, 0, 0), {0, 0, 100, 100}, false},
        {"fence of zero size", box(0, 0, 10, 10), {5, 5, 0, 0}, false},
        {"fence of negative extent over the parcel", box(0, 0, 10, 10), {20, 0, -20, 10}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EngineProbe engine;
        // Only fence 0 is flagged in the call below, so the two small boxes merely fill the list
        // to three.
        const std::vector<Object> fences = {box(c.fence.x, c.fence.y, c.fence.width, c.fence.height),
                                            box(0, 0, 1, 1), box(0, 0, 1, 1)};
        EXPECT_EQ(engine.__calculateIntersectionWithWarningBoxes({c.parcel}, fences, {1, 0, 0}),
                  c.counted ? 1 : 0);
        ASSERT_EQ(engine.m_fenceObjects[0].size(), c.counted ? 1u : 0u);
    }
}

TEST(FenceOverlap, FlaggedFencesAreRebuiltOthersKeepTheirParcels) {
    EngineProbe engine;
    LogCapture log;
    const Object earlier = box(1, 1, 5, 5, 0.7f);
    // Leftovers of an earlier call tell a fence that is cleared from one that is left alone.
    engine.m_fenceObjects[0] = {earlier};
    engine.m_fenceObjects[1] = {earlier, earlier};
    engine.m_fenceObjects[2] = {earlier};

    // Fences 0 and 1 overlap; fence 2 is flagged but holds none of the parcels.
    const std::vector<Object> fences = {box(0, 0, 100, 100), box(50, 0, 100, 100),
                                        box(400, 400, 50, 50)};
    Object a = box(60, 10, 20, 20, 0.95f);  // in fences 0 and 1
    a.label = 3;
    const Object b = box(10, 10, 20, 20, 0.8f);  // in fence 0 only
    const std::vector<Object> parcels = {a, b};

    EXPECT_EQ(engine.__calculateIntersectionWithWarningBoxes(parcels, fences, {1, 0, 1}), 2);
    ASSERT_EQ(engine.m_fenceObjects[0].size(), 2u);  // rebuilt, in detection order
    EXPECT_TRUE(sameObject(engine.m_fenceObjects[0][0], a));
    EXPECT_TRUE(sameObject(engine.m_fenceObjects[0][1], b));
    EXPECT_EQ(engine.m_fenceObjects[1].size(), 2u);  // not flagged: kept as it was
    EXPECT_TRUE(sameObject(engine.m_fenceObjects[1][0], earlier));
    EXPECT_TRUE(engine.m_fenceObjects[2].empty());  // flagged, nothing in it

    EXPECT_EQ(log.messages(ZVLOG_DEBUG).front(),
              "#AI# iou: 0.040000, overlapRatio: 1.000000, packageBox: 60.000000, 10.000000, "
              "20.000000, 20.000000, warningBox: 0.000000, 0.000000, 100.000000, 100.000000");

    // One parcel in two overlapping fences counts in both.
    EXPECT_EQ(engine.__calculateIntersectionWithWarningBoxes(parcels, fences, {1, 1, 1}), 3);
    // Parcel a spans x 60 to 80 and lies in fence 1, which starts at 50; b ends at 30. With a and
    // b both in fence 0, that makes three.
    EXPECT_EQ(engine.m_fenceObjects[1].size(), 1u);
    // One debug message per kept pair, not per pair tested: two from the first call and three from
    // the second.
    EXPECT_EQ(log.messages(ZVLOG_DEBUG).size(), 5u);

    // No parcels: every flagged fence ends empty.
    EXPECT_EQ(engine.__calculateIntersectionWithWarningBoxes({}, fences, {0, 1, 0}), 0);
    // Fence 0 still holds a and b from the call before, because its flag is 0 this time.
    EXPECT_EQ(engine.m_fenceObjects[0].size(), 2u);
    EXPECT_TRUE(engine.m_fenceObjects[1].empty());
}
