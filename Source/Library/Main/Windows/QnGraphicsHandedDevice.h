// Device objects handed to callers: a forwarding object stands in for the Direct3D 11 immediate
// context or the Direct3D 9 device and runs the back end's hook before every call a caller makes on it
// (the three IUnknown methods aside), so that the draws and clears the library holds back reach the
// device before the caller's own calls. The hook runs while the back end holds the object, on the
// thread that made it, and not again from within itself. A caller's reference through the object is a
// reference to the real one. Calls nothing of the library; the back end that made an object lets it
// go with its device (references callers still hold keep it until they are released).
#pragma once

typedef void (*HANDED_DEVICE_HOOK)(void);

// The forwarding object of an immediate context or a device, held by the back end until
// HandedDevice_Drop; null when none could be made (the real object is then handed out).
void *HandedDevice_MakeD3D11Context(void *context, HANDED_DEVICE_HOOK hook);
void *HandedDevice_MakeD3D9Device(void *device, HANDED_DEVICE_HOOK hook);
// The real object behind a forwarding object.
void *HandedDevice_Real(void *handed);
// The back end lets go of its forwarding object; null does nothing.
void HandedDevice_Drop(void *handed);
