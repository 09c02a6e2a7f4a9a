// Collision queries per frame on a stage of 2,000 objects (1,400 turned boxes, 600 upright capsules
// over 8,000 x 8,000 units) for 21 walking body capsules, the player and 20 enemies. The game's side is
// the stage objects' push-out as the player's movement runs it: up to ten passes, each testing the
// objects near the body in list order and ending at the first that pushes. The peer is Bullet's
// collision world (its dynamic AABB tree broadphase and its narrow phase) doing the same job: a
// contact test per pass, the body moved out along the deepest contact, up to ten passes; the two take
// turns, three rounds. Before timing,
// a plain pass of the game's tests over every object and Bullet's contact test must find the same
// touching pairs (the separating-axis test may also count a rounded end near a box edge).

#include <btBulletCollisionCommon.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "BenchTiming.h"
#include "Collision.h"
#include "GameVector.h"
#include "Object3DBase.h"
#include "stageObjectManager.h"

namespace {

constexpr int kBoxes = 1400;
constexpr int kPillars = 600;
constexpr int kBodies = 21;
constexpr float kHalfArea = 4000.0f;
constexpr int kFrames = 300;

struct Body {
  CapsuleCollider capsule;
  VEC3F position;
  float heading;
};

std::mt19937 g_rng(1234);
float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(g_rng); }

void PlaceBody(Body &body) {
  body.capsule.SetFromEnds(body.position + VEC3F{0, 170, 0}, body.position, 55.0f);
}

// Walks every body 4 units a frame, turning back at the edge of the area.
void MoveBodies(std::vector<Body> &bodies) {
  for (Body &body : bodies) {
    body.position += VEC3F{std::sin(body.heading) * 4.0f, 0.0f, std::cos(body.heading) * 4.0f};
    if (std::fabs(body.position.x) > kHalfArea || std::fabs(body.position.z) > kHalfArea) body.heading += 3.1415927f;
    body.heading += Uniform(-0.05f, 0.05f);
    PlaceBody(body);
  }
}

btMatrix3x3 Basis(VEC3F rotation) {
  const MAT4F m = MakeRotationMatrix(rotation);
  // Row vectors here, column vectors in Bullet: the basis is the transpose.
  return btMatrix3x3(m.m[0][0], m.m[1][0], m.m[2][0], m.m[0][1], m.m[1][1], m.m[2][1], m.m[0][2], m.m[1][2], m.m[2][2]);
}

struct Peer {
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher{&configuration};
  btDbvtBroadphase broadphase;
  btCollisionWorld world{&dispatcher, &broadphase, &configuration};
  std::vector<std::unique_ptr<btCollisionShape>> shapes;
  std::vector<std::unique_ptr<btCollisionObject>> objects;
  btCapsuleShape bodyShape{55.0f, 170.0f};
  btCollisionObject bodyObject;

  Peer() { bodyObject.setCollisionShape(&bodyShape); }
  ~Peer() {
    for (auto &object : objects) world.removeCollisionObject(object.get());
  }
  void Add(btCollisionShape *shape, const btTransform &transform, int index) {
    shapes.emplace_back(shape);
    auto object = std::make_unique<btCollisionObject>();
    object->setCollisionShape(shape);
    object->setWorldTransform(transform);
    object->setUserIndex(index);
    world.addCollisionObject(object.get());
    objects.push_back(std::move(object));
  }
};

// Collects the objects that touch the body (penetrating or touching).
struct Touches : btCollisionWorld::ContactResultCallback {
  std::set<int> *found = nullptr;
  int contacts = 0;
  btScalar addSingleResult(btManifoldPoint &point, const btCollisionObjectWrapper *a, int, int,
                           const btCollisionObjectWrapper *b, int, int) override {
    if (point.getDistance() <= 0) {
      ++contacts;
      if (found != nullptr) found->insert(a->getCollisionObject()->getUserIndex() >= 0 ? a->getCollisionObject()->getUserIndex()
                                                                                        : b->getCollisionObject()->getUserIndex());
    }
    return 0;
  }
};

// The deepest penetrating contact of the body, as the move that takes the body out of it.
struct Deepest : btCollisionWorld::ContactResultCallback {
  const btCollisionObject *body = nullptr;
  btScalar depth = 0;
  btVector3 push{0, 0, 0};
  btScalar addSingleResult(btManifoldPoint &point, const btCollisionObjectWrapper *a, int, int,
                           const btCollisionObjectWrapper *, int, int) override {
    if (point.getDistance() >= depth) return 0;
    depth = point.getDistance();
    // The normal points from the second object toward the first.
    const btVector3 normal = a->getCollisionObject() == body ? point.m_normalWorldOnB : -point.m_normalWorldOnB;
    push = normal * -depth;
    return 0;
  }
};

bool PeerPushOut(Peer &peer, CapsuleCollider capsule) {
  bool touched = false;
  btVector3 centre(capsule.centre.x, capsule.centre.y, capsule.centre.z);
  const btMatrix3x3 basis = Basis(capsule.rotation);
  for (int pass = 0; pass < 10; ++pass) {
    peer.bodyObject.setWorldTransform(btTransform(basis, centre));
    Deepest deepest;
    deepest.body = &peer.bodyObject;
    peer.world.contactTest(&peer.bodyObject, deepest);
    if (deepest.depth >= 0) break;
    touched = true;
    centre += deepest.push;
  }
  return touched;
}

void PeerQuery(Peer &peer, const Body &body, std::set<int> *found, int *contacts) {
  btTransform transform(Basis(body.capsule.rotation), btVector3(body.capsule.centre.x, body.capsule.centre.y, body.capsule.centre.z));
  peer.bodyObject.setWorldTransform(transform);
  peer.bodyObject.setUserIndex(-1);
  Touches touches;
  touches.found = found;
  peer.world.contactTest(&peer.bodyObject, touches);
  *contacts += touches.contacts;
}

// The game's plain pass: every object's collider against the body, as the push-out tests them.
int GameQuery(StageObjectManager &manager, const Body &body, std::set<int> *found) {
  int touching = 0;
  const OrientedBox shape = OrientedBox::FromCapsule(body.capsule);
  for (size_t i = 0; i < manager.objects.size(); ++i) {
    StageObject *object = manager.objects[i];
    VEC3F push;
    bool hit = false;
    if (object->capsuleCollider) {
      hit = body.capsule.HitCapsule(*object->capsuleCollider, &push);
    } else if (object->boxCollider) {
      hit = OrientedBox::HitOrientedBox(shape, object->GetBoxShape(), &push);
    }
    if (!hit) continue;
    ++touching;
    if (found != nullptr) found->insert(int(i));
  }
  return touching;
}

}  // namespace

int main() {
  // An empty folder: no stage tables, so the manager starts empty and is filled below.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "uq_bench_collision";
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  StageObjectManager manager;
  Peer peer;
  for (int i = 0; i < kBoxes + kPillars; ++i) {
    StageObjectData row;
    row.position = {Uniform(-kHalfArea, kHalfArea), 0.0f, Uniform(-kHalfArea, kHalfArea)};
    row.fixed = true;
    if (i < kBoxes) {
      row.collisionKind = STAGE_COLLISION_BOX;
      row.rotation = {0.0f, Uniform(-3.14f, 3.14f), 0.0f};
      const VEC3F half = {Uniform(25, 500), Uniform(50, 150), Uniform(25, 200)};
      row.topPosition = {-half.x, 0.0f, -half.z};
      row.bottomPosition = {half.x, 2 * half.y, half.z};
    } else {
      row.collisionKind = STAGE_COLLISION_CAPSULE;
      row.hitRadius = Uniform(20, 60);
      row.topPosition = {0.0f, Uniform(100, 300), 0.0f};
    }
    StageObject *object = new StageObject(row, -1);
    manager.objects.push_back(object);
    if (object->boxCollider) {
      const BoxCollider &box = *object->boxCollider;
      const VEC3F c = box.GetCenter();
      peer.Add(new btBoxShape(btVector3(box.halfSize.x, box.halfSize.y, box.halfSize.z)),
               btTransform(Basis(box.rotation), btVector3(c.x, c.y, c.z)), i);
    } else {
      const CapsuleCollider &capsule = *object->capsuleCollider;
      peer.Add(new btCapsuleShape(capsule.radius, capsule.length),
               btTransform(Basis(capsule.rotation), btVector3(capsule.centre.x, capsule.centre.y, capsule.centre.z)), i);
    }
  }
  peer.world.updateAabbs();

  std::vector<Body> bodies(kBodies);
  for (Body &body : bodies) {
    body.position = {Uniform(-kHalfArea, kHalfArea), 0.0f, Uniform(-kHalfArea, kHalfArea)};
    body.heading = Uniform(-3.14f, 3.14f);
    PlaceBody(body);
  }

  // Agreement over 300 frames of walking bodies.
  int pairsGame = 0, pairsPeer = 0, pairsBoth = 0, contacts = 0;
  std::vector<Body> walk = bodies;
  for (int frame = 0; frame < kFrames; ++frame) {
    MoveBodies(walk);
    for (const Body &body : walk) {
      std::set<int> game, other;
      GameQuery(manager, body, &game);
      PeerQuery(peer, body, &other, &contacts);
      pairsGame += int(game.size());
      pairsPeer += int(other.size());
      for (int i : game) pairsBoth += int(other.count(i));
    }
  }
  std::printf("touching pairs over %d frames: game %d, Bullet %d, both %d\n", kFrames, pairsGame, pairsPeer, pairsBoth);

  volatile int sink = 0;
  int gameTouched = 0, peerTouched = 0;
  auto gameRun = [&] {
    std::vector<Body> run = bodies;
    g_rng.seed(99);
    gameTouched = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
      MoveBodies(run);
      for (const Body &body : run) {
        CapsuleCollider probe = body.capsule;
        VEC3F push;
        gameTouched += int(manager.PushOutCapsule(probe, &push));
      }
    }
  };
  auto peerRun = [&] {
    std::vector<Body> run = bodies;
    g_rng.seed(99);
    peerTouched = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
      MoveBodies(run);
      for (const Body &body : run) peerTouched += int(PeerPushOut(peer, body.capsule));
    }
  };
  const std::vector<double> seconds = bench::BestSecondsEach(3, {gameRun, peerRun});
  const double gameSeconds = seconds[0], peerSeconds = seconds[1];
  const double plainSeconds = bench::BestSeconds(1, [&] {
    std::vector<Body> run = bodies;
    g_rng.seed(99);
    for (int frame = 0; frame < kFrames; ++frame) {
      MoveBodies(run);
      for (const Body &body : run) sink = sink + GameQuery(manager, body, nullptr);
    }
  });
  const double ms = 1000.0 / kFrames;
  std::printf("bodies pushed over %d frames: game %d, Bullet %d\n", kFrames, gameTouched, peerTouched);
  std::printf("%d objects, %d bodies, push-out per frame: game %.3f ms, Bullet %.3f ms (game / Bullet %.2f); "
              "a plain pass over every object %.3f ms\n",
              kBoxes + kPillars, kBodies, gameSeconds * ms, peerSeconds * ms, gameSeconds / peerSeconds, plainSeconds * ms);
  return 0;
}
