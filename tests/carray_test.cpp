#include "fw/carray.h"
#include "model/document.h"

#include <gtest/gtest.h>

TEST(CArray, GrowthRuleWithoutStepIsAnEighthClampedTo4And1024) {
    struct Case {
        int size, capacityBefore, request, capacityAfter;
    };
    // capacity = max(request, capacity + clamp(size / 8, 4, 1024))
    const Case cases[] = {
        {0, 0, 1, 1},  {1, 1, 2, 5}, {40, 40, 41, 45}, {100, 100, 101, 112}, {20000, 20000, 20001, 21024},
        {5, 5, 30, 30}};
    for (const Case& c : cases) {
        CArray<int, int> a;
        a.SetSize(c.size);
        ASSERT_EQ(a.GetAllocSize(), c.capacityBefore);
        a.SetSize(c.request);
        EXPECT_EQ(a.GetAllocSize(), c.capacityAfter) << "size " << c.size << " -> " << c.request;
    }
}

TEST(CArray, GrowStepAndFirstAllocation) {
    CArray<int, int> a;
    a.SetSize(3, 10); // first allocation takes the larger of size and step
    EXPECT_EQ(a.GetAllocSize(), 10);
    a.SetSize(11);
    EXPECT_EQ(a.GetAllocSize(), 20);
    a.SetSize(45);
    EXPECT_EQ(a.GetAllocSize(), 45);
}

TEST(CArray, FiftyOneHardpointsAllocate50Then100) {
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
    EXPECT_THROW(a.InsertAt(3, 1), CInvalidArgException);
}

TEST(CArray, ExhaustedMemoryRaisesMemoryException) {
    CArray<CMPVertex, CMPVertex> a;
    EXPECT_THROW(a.SetSize(0x7FFFFFFF), CMemoryException);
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
    d.materials[0].strName = "copied";
    CMPMaterial copy = d.materials[0];
    EXPECT_EQ(copy.strName, "copied");

    d.vertices.SetSize(2);
    EXPECT_EQ(d.vertices[1].fPosition[2], 0.0f);
    EXPECT_EQ(d.vertices[1].nColor, 0u);
}
