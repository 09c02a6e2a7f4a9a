// Geometric tests in single precision: segment against triangle (with a tolerance for segments
// that graze or lie in the triangle's plane), closest points of segment and point and of two
// segments, barycentric weights of a point in a triangle.
#pragma once

#include <cstdint>

#include "QnMath.h"

struct LINE_HIT_RESULT {
  int32_t hit;       // 1 hit, 0 miss
  VEC3F position;    // meaningful only on a hit
};

struct SEGMENT_POINT_RESULT {
  float squaredDistance;
  float t;           // parameter of the closest point on the segment, 0..1
  VEC3F closest;
};

struct SEGMENT_SEGMENT_RESULT {
  float squaredDistance;
  float firstParameter;   // 0..1 along the first segment
  float secondParameter;  // 0..1 along the second segment
  VEC3F firstPoint;
  VEC3F secondPoint;
};

LINE_HIT_RESULT TestLineTriangleHit(VEC3F start, VEC3F end, VEC3F t0, VEC3F t1, VEC3F t2);
// Weights (u, v, w) belong to t0, t1, t2; each pointer may be null. firstStageOnly skips the
// tolerance stage for segments parallel to or beside the triangle.
void TestLineTriangleHitWeights(LINE_HIT_RESULT *result, const VEC3F *start, const VEC3F *end,
                                const VEC3F *t0, const VEC3F *t1, const VEC3F *t2, float *outU,
                                float *outV, float *outW, int32_t firstStageOnly);
int SegmentPoint_Closest(const VEC3F *start, const VEC3F *end, const VEC3F *point, SEGMENT_POINT_RESULT *out);
float SegmentPoint_SquaredDistance(const VEC3F *start, const VEC3F *end, const VEC3F *point);
float SegmentPoint_Distance(const VEC3F *start, const VEC3F *end, const VEC3F *point);
int SegmentSegment_Closest(const VEC3F *aStart, const VEC3F *aEnd, const VEC3F *bStart, const VEC3F *bEnd,
                           SEGMENT_SEGMENT_RESULT *out);
// No guard for a degenerate triangle; returns u.
float Triangle_Barycentric(const VEC3F *t0, const VEC3F *t1, const VEC3F *t2, const VEC3F *p, float *outU,
                           float *outV, float *outW);
