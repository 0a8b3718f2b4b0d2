/*
 * Checks how CArray's capacity grows, what that costs in moved elements and allocated bytes, which
 * errors it raises, and what values new records start with. The cost tests read counters shared
 * through fw, so ResetWork has to come after the setup and right before the measured operations. A
 * step given to SetSize stays in force for later calls that leave it out.
 */
#include "fw/carray.h"
#include "fw/work_counter.h"
#include "model/document.h"

#include <gtest/gtest.h>

TEST(CArray, GrowthAddsTheStepOrHalfTheCapacityWhicheverIsMore) {
    struct Case {
        int growBy, size, capacityBefore, request, capacityAfter;
    };
    // without a step: capacity = max(request, capacity + max(clamp(size / 8, 4, 1024), capacity / 2))
    // with one:       capacity = max(request, capacity + max(step, capacity / 2))
    const Case cases[] = {
        {0, 0, 0, 1, 1},     {0, 1, 1, 2, 5},         {0, 6, 6, 7, 10},
        {0, 40, 40, 41, 60}, {0, 100, 100, 101, 150}, {0, 20000, 20000, 20001, 30000},
        {0, 5, 5, 30, 30},   {50, 50, 50, 51, 100},   {50, 300, 300, 301, 450},
        {5, 5, 5, 6, 10},    {5, 12, 12, 13, 18},
    };
    // Row {0, 6, 6, 7, 10}: 6 / 8 is clamped up to 4, which beats half of 6, so 6 + 4 = 10. The
    // first row has no capacity yet and follows the first-allocation rule instead, so it gets
    // exactly 1.
    for (const Case& c : cases) {
        CArray<int, int> a;
        a.SetSize(c.size, c.growBy);
        ASSERT_EQ(a.GetAllocSize(), c.capacityBefore);
        // Relies on the step set above: 50 to 51 with step 50 expects 100, where half of 50 alone
        // would give 75.
        a.SetSize(c.request);
        EXPECT_EQ(a.GetAllocSize(), c.capacityAfter)
            << "step " << c.growBy << ", size " << c.size << " -> " << c.request;
    }
}

// Added one by one, or grown block by block to exact sizes as the mesh decoder does, the elements are moved
// a bounded number of times each: a fixed step would move about n * n / (2 * step) of them.
TEST(CArray, GrowingByAddsOrBySizesMovesEachElementAFewTimes) {
    // Growth by half makes the moves a geometric series, about n * (1 + 2/3 + 4/9 + ...) = 3 * n.
    const int n = 200000;
    for (int growBy : {0, 5, 50}) {
        SCOPED_TRACE(growBy);
        CArray<int, int> added;
        added.SetSize(0, growBy);
        fw::ResetWork();
        for (int i = 0; i < n; ++i)
            added.Add(i);
        EXPECT_LE(fw::WorkDone(fw::Work::ElementsMoved), uint64_t(3 * n));
        EXPECT_LE(fw::WorkDone(fw::Work::BytesAllocated), uint64_t(4 * n) * sizeof(int));
        EXPECT_EQ(added[n - 1], n - 1);

        CArray<int, int> sized;
        fw::ResetWork();
        for (int size = 7; size <= n; size += 7)
            sized.SetSize(size, growBy);
        EXPECT_LE(fw::WorkDone(fw::Work::ElementsMoved), uint64_t(3 * n));
    }
}

// An insertion shifts the elements after its position, and counts them.
TEST(CArray, InsertingCountsTheElementsShifted) {
    CArray<int, int> a;
    // Step 20 reserves room for 20 at once, so no reallocation adds its own moves to the count.
    a.SetSize(10, 20);
    fw::ResetWork();
    a.InsertAt(0, -1);  // ten shifted
    a.InsertAt(11, 10); // none
    a.InsertAt(5, 99);  // seven
    ASSERT_EQ(a.GetAllocSize(), 20);
    EXPECT_EQ(fw::WorkDone(fw::Work::ElementsMoved), 17u);
    EXPECT_EQ(a[0], -1);
    EXPECT_EQ(a[5], 99);
    EXPECT_EQ(a[12], 10);
}

TEST(CArray, GrowStepAndFirstAllocation) {
    CArray<int, int> a;
    a.SetSize(3, 10); // first allocation takes the larger of size and step
    EXPECT_EQ(a.GetAllocSize(), 10);
    a.SetSize(11);
    EXPECT_EQ(a.GetAllocSize(), 20);
    // Growth alone would offer 20 + max(10, 10) = 30, so the request of 45 decides.
    a.SetSize(45);
    EXPECT_EQ(a.GetAllocSize(), 45);
}

TEST(CArray, FiftyOneHardpointsAllocate50Then100) {
    // No step is set here: 50 and 100 depend on the one hardpoints gets inside CMPDocument.
    CMPDocument document;
    HPNode hp{};
    for (int i = 0; i < 50; ++i)
        document.hardpoints.Add(hp);
    EXPECT_EQ(document.hardpoints.GetAllocSize(), 50);
    document.hardpoints.Add(hp);
    EXPECT_EQ(document.hardpoints.GetAllocSize(), 100);
}

TEST(CArray, AccessOutsideRangeAndNegativeSizeRaiseInvalidArgument) {
    CArray<int, int> a;
    EXPECT_THROW(a[0], CInvalidArgException);
    a.Add(7);
    EXPECT_EQ(a[0], 7);
    EXPECT_THROW(a[1], CInvalidArgException);
    EXPECT_THROW(a[-1], CInvalidArgException);
    EXPECT_THROW(a.SetSize(-1), CInvalidArgException);
    // With one element, position 1 would append, but position 3 would leave a gap.
    EXPECT_THROW(a.InsertAt(3, 1), CInvalidArgException);
}

TEST(CArray, ExhaustedMemoryRaisesMemoryException) {
    CArray<CMPVertex, CMPVertex> a;
    EXPECT_THROW(a.SetSize(0x7FFFFFFF), CMemoryException);
    // A failed request must not leave a size without storage behind it.
    EXPECT_EQ(a.GetSize(), 0);
}

TEST(CArray, InsertAtFrontKeepsOrderOfTheRest) {
    CArray<int, int> a;
    a.Add(1);
    a.Add(2);
    a.InsertAt(0, 9);
    a.InsertAt(3, 4);
    ASSERT_EQ(a.GetSize(), 4);
    EXPECT_EQ(a[0], 9);
    EXPECT_EQ(a[1], 1);
    EXPECT_EQ(a[2], 2);
    EXPECT_EQ(a[3], 4);
    a.RemoveAll();
    EXPECT_EQ(a.GetSize(), 0);
    EXPECT_EQ(a.GetAllocSize(), 0);
}

TEST(Records, NewElementsHaveTheirDefaults) {
    CMPDocument d;
    d.parts.SetSize(1);
    const VMeshRef& p = d.parts[0];
    // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, as 0, 4 and 8 are of the 3x3
    // below: both start as identity.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p.fMatrix[i], (i % 5 == 0) ? 1.0f : 0.0f);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(p.fRotation[i], (i % 4 == 0) ? 1.0f : 0.0f);
    EXPECT_EQ(p.pParent, nullptr);
    EXPECT_EQ(p.pRefData, nullptr);
    EXPECT_EQ(p.nNameHash, 0u);
    EXPECT_EQ(p.szFileName[0], '\0');

    d.materials.SetSize(1);
    EXPECT_TRUE(d.materials[0].strName.empty());
    EXPECT_FALSE(d.materials[0].bDecoded);
    // The string owns memory, so elements have to be constructed and copied as objects, not as raw
    // bytes.
    d.materials[0].strName = "copied";
    CMPMaterial copy = d.materials[0];
    EXPECT_EQ(copy.strName, "copied");

    d.vertices.SetSize(2);
    EXPECT_EQ(d.vertices[1].fPosition[2], 0.0f);
    EXPECT_EQ(d.vertices[1].nColor, 0u);
}
