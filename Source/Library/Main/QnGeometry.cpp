// Geometric tests: segment against triangle, closest points of segment/point and segment/segment,
// barycentric weights. Pure single-precision functions over QnMath's vectors (square roots through
// Base_Sqrt): no allocation, no lock, no state.

#include "QnGeometry.h"

#include "QnBase.h"

// ---- Constants ------------------------------------------------------------------------------

static constexpr float GEOMETRY_VOLUME_EPS = 1e-7f;     // stage 1: segment parallel to the plane
static constexpr float GEOMETRY_HEIGHT_EPS = 1e-8f;     // endpoint on the plane
// Compared with a squared height, so the tolerance in length units is about 0.00032.
static constexpr float GEOMETRY_TOUCH_SQ = 1e-7f;       // hovering within sqrt(1e-7) touches
static constexpr float GEOMETRY_DEGENERATE_SQ = 1e-8f;  // segment of zero length, parallel pair
static constexpr float GEOMETRY_EDGE_TOUCH_SQ = 1e-8f;  // in-plane segment touching an edge

// ---- Internal -------------------------------------------------------------------------------

static VEC3F Geometry_Sub(const VEC3F &a, const VEC3F &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
static VEC3F Geometry_AddScaled(const VEC3F &a, const VEC3F &d, float k) {
  return {a.x + d.x * k, a.y + d.y * k, a.z + d.z * k};
}
static float Geometry_Dot(const VEC3F &a, const VEC3F &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
static VEC3F Geometry_Cross(const VEC3F &a, const VEC3F &b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
static float Geometry_Abs(float v) { return v < 0 ? -v : v; }
// NaN passes through unchanged because both comparisons fail, whereas Geometry_In01 answers false
// for it.
static float Geometry_Clamp01(float v) { return v > 1 ? 1.0f : (v < 0 ? 0.0f : v); }
static bool Geometry_In01(float v) { return v >= 0 && v <= 1; }

struct GEOMETRY_WEIGHTS {
  float u, v, w;
};

// Triangle_Barycentric needs three real output pointers; this wrapper supplies them, so the
// optional outputs of the public test never reach it.
static GEOMETRY_WEIGHTS Geometry_Barycentric(const VEC3F *t0, const VEC3F *t1, const VEC3F *t2, const VEC3F &p) {
  GEOMETRY_WEIGHTS g;
  Triangle_Barycentric(t0, t1, t2, &p, &g.u, &g.v, &g.w);
  return g;
}

// Edges and corners count as inside because the range is closed. When the triangle has no area and
// the division gives NaN or infinity, the comparisons fail and the point counts as outside.
static bool Geometry_Inside(const GEOMETRY_WEIGHTS &g) {
  return Geometry_In01(g.u) && Geometry_In01(g.v) && Geometry_In01(g.w);
}

// Each output may be null on its own. Both stages also store weights for some misses, so a caller
// must look at hit before it uses them.
static void Geometry_StoreWeights(const GEOMETRY_WEIGHTS &g, float *outU, float *outV, float *outW) {
  if (outU) *outU = g.u;
  if (outV) *outV = g.v;
  if (outW) *outW = g.w;
}

// Stage 1: signed volumes give where the line meets the triangle's plane inside the triangle.
// Returns true when the test is decided (a hit, or firstStageOnly).
static bool Geometry_StageVolumes(LINE_HIT_RESULT *result, const VEC3F *start, const VEC3F *end,
                                  const VEC3F *t0, const VEC3F *t1, const VEC3F *t2, float *outU,
                                  float *outV, float *outW) {
  VEC3F d = Geometry_Sub(*end, *start);
  VEC3F a0 = Geometry_Sub(*t0, *start), a1 = Geometry_Sub(*t1, *start), a2 = Geometry_Sub(*t2, *start);
  // Each product is the signed volume spanned by the segment direction and two corners seen from
  // start. Equal signs mean the line passes through the triangle, from either side; a zero means
  // it meets an edge or corner.
  float u = Geometry_Dot(d, Geometry_Cross(a1, a2));
  float v = Geometry_Dot(d, Geometry_Cross(a2, a0));
  float w = Geometry_Dot(d, Geometry_Cross(a0, a1));
  bool anyNegative = u < 0 || v < 0 || w < 0;
  bool anyPositive = u > 0 || v > 0 || w > 0;
  if (anyNegative && anyPositive) return false;
  if (Geometry_Abs(u) < GEOMETRY_VOLUME_EPS && Geometry_Abs(v) < GEOMETRY_VOLUME_EPS &&
      Geometry_Abs(w) < GEOMETRY_VOLUME_EPS)
    return false;
  // With mixed signs and tiny volumes gone, the terms cannot cancel and the sum is not zero. For
  // corners (0,0,0), (1,0,0), (0,1,0) and a segment from (0.25,0.25,1) to (0.25,0.25,-1), the
  // volumes are -1, -0.5, -0.5, which gives weights 0.5, 0.25, 0.25 and the point (0.25,0.25,0).
  float sum = u + v + w;
  u /= sum, v /= sum, w /= sum;
  VEC3F p = {u * t0->x + v * t1->x + w * t2->x, u * t0->y + v * t1->y + w * t2->y,
             u * t0->z + v * t1->z + w * t2->z};
  result->position = p;
  // The vectors from p to the two ends point in opposite directions, or one is zero, exactly when
  // p lies on the segment and not on its extension.
  if (Geometry_Dot(Geometry_Sub(*start, p), Geometry_Sub(*end, p)) <= 0) result->hit = 1;
  Geometry_StoreWeights({u, v, w}, outU, outV, outW);
  // A line that hits while its segment stops short returns false, so stage 2 can still accept an
  // end hovering close to the face. The position and weights stored above stay unless stage 2
  // replaces them.
  return result->hit == 1;
}

// Stage 2 for a segment lying in the plane that starts outside the triangle: the edge nearest
// the segment when it enters, else the touching edge crossed nearest the start.
static void Geometry_InPlaneEdges(LINE_HIT_RESULT *result, const VEC3F *start, const VEC3F *end,
                                  const VEC3F *t0, const VEC3F *t1, const VEC3F *t2, bool insideB,
                                  float *outU, float *outV, float *outW) {
  // The first corner is repeated so that edge i runs from corner i to corner i + 1, the last one
  // closing the triangle.
  const VEC3F *corners[4] = {t0, t1, t2, t0};
  SEGMENT_SEGMENT_RESULT edge[3];
  for (int i = 0; i < 3; ++i) SegmentSegment_Closest(start, end, corners[i], corners[i + 1], &edge[i]);
  int taken = -1;
  if (insideB) {
    // The segment ends inside, so it must cross the border and the nearest edge is taken without a
    // tolerance. On a tie edge 0 loses to the others, and edge 2 wins over edge 1.
    if (edge[0].squaredDistance < edge[1].squaredDistance && edge[0].squaredDistance < edge[2].squaredDistance)
      taken = 0;
    else
      taken = edge[1].squaredDistance < edge[2].squaredDistance ? 1 : 2;
  } else {
    // Both ends are outside here, so the segment may miss altogether. Edges closer than 0.0001
    // qualify, and the smallest parameter along the segment is the first one reached from start;
    // equal parameters keep the lower edge.
    for (int i = 0; i < 3; ++i) {
      if (edge[i].squaredDistance >= GEOMETRY_EDGE_TOUCH_SQ) continue;
      if (taken < 0 || edge[i].firstParameter < edge[taken].firstParameter) taken = i;
    }
    if (taken < 0) return;
  }
  float e = edge[taken].secondParameter;
  // The parameter runs from the edge's first corner to its second, and the opposite corner gets 0.
  // Edge 2 goes from t2 back to t0, so e = 0.25 there gives u = 0.25 and w = 0.75.
  GEOMETRY_WEIGHTS g = taken == 0 ? GEOMETRY_WEIGHTS{1 - e, e, 0}
                       : taken == 1 ? GEOMETRY_WEIGHTS{0, 1 - e, e}
                                    : GEOMETRY_WEIGHTS{e, 0, 1 - e};
  result->hit = 1;
  // The point on the edge is stored, not the one on the segment, so that it agrees with the
  // weights.
  result->position = edge[taken].secondPoint;
  Geometry_StoreWeights(g, outU, outV, outW);
}

// Stage 2: the endpoints' heights over the plane and their feet in it decide grazing, touching
// and in-plane segments.
static void Geometry_StagePlane(LINE_HIT_RESULT *result, const VEC3F *start, const VEC3F *end,
                                const VEC3F *t0, const VEC3F *t1, const VEC3F *t2, float *outU,
                                float *outV, float *outW) {
  VEC3F n = Geometry_Cross(Geometry_Sub(*t1, *t0), Geometry_Sub(*t2, *t0));
  // The normal must have unit length, because the heights below are compared with tolerances given
  // as lengths.
  Vec3F_SetNormalized(&n, &n);
  float hA = Geometry_Dot(n, Geometry_Sub(*start, *t0));
  float hB = Geometry_Dot(n, Geometry_Sub(*end, *t0));
  VEC3F pA = Geometry_AddScaled(*start, n, -hA), pB = Geometry_AddScaled(*end, n, -hB);
  GEOMETRY_WEIGHTS gA = Geometry_Barycentric(t0, t1, t2, pA), gB = Geometry_Barycentric(t0, t1, t2, pB);
  bool insideA = Geometry_Inside(gA), insideB = Geometry_Inside(gB);
  float absA = Geometry_Abs(hA), absB = Geometry_Abs(hB);
  bool inPlane = absA < GEOMETRY_HEIGHT_EPS && absB < GEOMETRY_HEIGHT_EPS;

  // Stage 1 gives up when all volumes are tiny, as with a small triangle or a short segment. A
  // crossing is therefore tested again here from the heights, and an end lying on the plane counts
  // as one.
  if (!inPlane && (absA < GEOMETRY_HEIGHT_EPS || absB < GEOMETRY_HEIGHT_EPS || (hA < 0 && hB > 0) ||
                   (hA > 0 && hB < 0))) {
    // The heights divide the segment in proportion: 3 above and 1 below gives 0.75 of the way from
    // start. The divisor is not zero, since an in-plane segment was excluded and at least one
    // height reaches the tolerance.
    VEC3F c = Geometry_AddScaled(*start, Geometry_Sub(*end, *start), absA / (absA + absB));
    GEOMETRY_WEIGHTS gC = Geometry_Barycentric(t0, t1, t2, c);
    if (Geometry_Inside(gC)) {
      result->hit = 1;
      result->position = c;
      Geometry_StoreWeights(gC, outU, outV, outW);
      return;
    }
  }
  // No crossing was accepted, but both ends stand over the face, so the lower one decides, with
  // start taken on equal heights. A height of 0.0003 touches (9e-8), while 0.0004 does not
  // (1.6e-7) and leaves just the position and weights.
  if (insideA && insideB) {
    bool useB = absB < absA;
    float h = useB ? hB : hA;
    result->position = useB ? pB : pA;
    result->hit = h * h < GEOMETRY_TOUCH_SQ ? 1 : 0;
    Geometry_StoreWeights(useB ? gB : gA, outU, outV, outW);
    return;
  }
  if (!inPlane) return;
  // The segment lies in the plane and leaves the triangle, so its first contact is the start
  // itself.
  if (insideA) {
    result->hit = 1;
    result->position = *start;
    Geometry_StoreWeights(gA, outU, outV, outW);
    return;
  }
  Geometry_InPlaneEdges(result, start, end, t0, t1, t2, insideB, outU, outV, outW);
}

// ---- Public -------------------------------------------------------------------------------------

LINE_HIT_RESULT TestLineTriangleHit(VEC3F start, VEC3F end, VEC3F t0, VEC3F t1, VEC3F t2) {
  LINE_HIT_RESULT result;
  TestLineTriangleHitWeights(&result, &start, &end, &t0, &t1, &t2, nullptr, nullptr, nullptr, 0);
  return result;
}

void TestLineTriangleHitWeights(LINE_HIT_RESULT *result, const VEC3F *start, const VEC3F *end,
                                const VEC3F *t0, const VEC3F *t1, const VEC3F *t2, float *outU,
                                float *outV, float *outW, int32_t firstStageOnly) {
  // Hit and position are cleared before the stages run. The weight outputs are not, so they keep
  // the caller's values when neither stage reaches a store.
  result->hit = 0;
  result->position = {0, 0, 0};
  // With firstStageOnly set, a miss in stage 1 is final: hovering, grazing and in-plane segments
  // are not looked at.
  if (Geometry_StageVolumes(result, start, end, t0, t1, t2, outU, outV, outW) || firstStageOnly != 0) return;
  Geometry_StagePlane(result, start, end, t0, t1, t2, outU, outV, outW);
}

int SegmentPoint_Closest(const VEC3F *start, const VEC3F *end, const VEC3F *point, SEGMENT_POINT_RESULT *out) {
  VEC3F d = Geometry_Sub(*end, *start);
  // s is the projection scaled by the squared length, so it can be compared with lengthSq before
  // any division. From (0,0,0) to (4,0,0) with point (1,3,0), s = 4 and lengthSq = 16, so t =
  // 0.25, the closest point is (1,0,0) and the squared distance 9.
  float s = Geometry_Dot(Geometry_Sub(*point, *start), d);
  float lengthSq = Geometry_Dot(d, d);
  // A segment of zero length is caught here too, which keeps the division below from being 0 / 0.
  if (s <= 0 || lengthSq == 0) {
    out->t = 0;
    out->closest = *start;
  } else if (s > lengthSq) {
    out->t = 1;
    out->closest = *end;
  } else {
    out->t = s / lengthSq;
    out->closest = Geometry_AddScaled(*start, d, out->t);
  }
  VEC3F gap = Geometry_Sub(*point, out->closest);
  out->squaredDistance = Geometry_Dot(gap, gap);
  return 0;
}

float SegmentPoint_SquaredDistance(const VEC3F *start, const VEC3F *end, const VEC3F *point) {
  SEGMENT_POINT_RESULT r;
  SegmentPoint_Closest(start, end, point, &r);
  return r.squaredDistance;
}

float SegmentPoint_Distance(const VEC3F *start, const VEC3F *end, const VEC3F *point) {
  return Base_Sqrt(SegmentPoint_SquaredDistance(start, end, point));
}

int SegmentSegment_Closest(const VEC3F *aStart, const VEC3F *aEnd, const VEC3F *bStart, const VEC3F *bEnd,
                           SEGMENT_SEGMENT_RESULT *out) {
  VEC3F d1 = Geometry_Sub(*aEnd, *aStart), d2 = Geometry_Sub(*bEnd, *bStart), r = Geometry_Sub(*aStart, *bStart);
  float l1 = Geometry_Dot(d1, d1), l2 = Geometry_Dot(d2, d2);
  SEGMENT_POINT_RESULT single;
  // Segments shorter than 0.0001 are treated as their start point. Handling both of them first
  // means that l1 and l2 can be used as divisors further down.
  if (l1 < GEOMETRY_DEGENERATE_SQ) {
    out->firstParameter = 0;
    out->firstPoint = *aStart;
    if (l2 >= GEOMETRY_DEGENERATE_SQ) {
      SegmentPoint_Closest(bStart, bEnd, aStart, &single);
      out->secondParameter = single.t;
      out->secondPoint = single.closest;
      out->squaredDistance = single.squaredDistance;
    } else {
      out->secondParameter = 0;
      out->secondPoint = *bStart;
      out->squaredDistance = Geometry_Dot(r, r);
    }
    return 0;
  }
  if (l2 < GEOMETRY_DEGENERATE_SQ) {
    SegmentPoint_Closest(aStart, aEnd, bStart, &single);
    out->secondParameter = 0;
    out->secondPoint = *bStart;
    out->firstParameter = single.t;
    out->firstPoint = single.closest;
    out->squaredDistance = single.squaredDistance;
    return 0;
  }
  float b = Geometry_Dot(d1, d2), c = Geometry_Dot(d1, r), f = Geometry_Dot(d2, r);
  // The determinant is l1 * l2 times the squared sine of the angle between the segments, so it
  // goes to zero as they become parallel.
  float den = l1 * l2 - b * b;
  float s = -1, t = 0;  // parallel: continue as for s < 0
  if (den >= GEOMETRY_DEGENERATE_SQ) {
    s = (b * f - l2 * c) / den;
    t = (l1 * f - b * c) / den;
  }
  if (s > 1 || s < 0) {
    // The best point of the endless line lies off the first segment, so s is pinned to an end and
    // t solved again for it; if t then leaves its range, it is pinned and s solved once more. For
    // (0,0,0)-(1,0,0) against (3,-1,0)-(3,1,0), s = 3 becomes 1, t stays 0.5 and the squared
    // distance is 4.
    s = Geometry_Clamp01(s);
    t = (b * s + f) / l2;
    if (!Geometry_In01(t)) {
      t = Geometry_Clamp01(t);
      s = Geometry_Clamp01((b * t - c) / l1);
    }
  } else if (!Geometry_In01(t)) {
    t = Geometry_Clamp01(t);
    s = (b * t - c) / l1;
    if (!Geometry_In01(s)) {
      s = Geometry_Clamp01(s);
      t = Geometry_Clamp01((b * s + f) / l2);
    }
  }
  out->firstParameter = s;
  out->secondParameter = t;
  out->firstPoint = Geometry_AddScaled(*aStart, d1, s);
  out->secondPoint = Geometry_AddScaled(*bStart, d2, t);
  VEC3F gap = Geometry_Sub(out->firstPoint, out->secondPoint);
  out->squaredDistance = Geometry_Dot(gap, gap);
  return 0;
}

float Triangle_Barycentric(const VEC3F *t0, const VEC3F *t1, const VEC3F *t2, const VEC3F *p, float *outU,
                           float *outV, float *outW) {
  // Solves q = v * e1 + w * e2 through dot products with the two edges. A part of q along the
  // normal drops out, so a point off the plane gets the weights of its foot.
  VEC3F e1 = Geometry_Sub(*t1, *t0), e2 = Geometry_Sub(*t2, *t0), q = Geometry_Sub(*p, *t0);
  float d11 = Geometry_Dot(e1, e1), d22 = Geometry_Dot(e2, e2), d12 = Geometry_Dot(e1, e2);
  float q1 = Geometry_Dot(q, e1), q2 = Geometry_Dot(q, e2);
  // This is the squared length of the cross product of the edges, zero for a triangle without
  // area. The division is not guarded; Geometry_Inside rejects the NaN or infinite weights that
  // follow.
  float den = d22 * d11 - d12 * d12;
  float v = (q1 * d22 - q2 * d12) / den;
  float w = (q2 * d11 - q1 * d12) / den;
  float u = 1 - v - w;
  *outU = u, *outV = v, *outW = w;
  return u;
}
