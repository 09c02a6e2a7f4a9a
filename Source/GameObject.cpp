// GameObject: the do-nothing base operations that derived objects override as they need.

#include "GameObject.h"

GameObject::GameObject(SceneBase *owner) : scene(owner) {}

GameObject::~GameObject() = default;

void GameObject::Init() {}
void GameObject::Update() {}
void GameObject::Draw() {}
void GameObject::DebugUpdate() {}
void GameObject::DebugDraw() {}
void GameObject::Reserved() {}
