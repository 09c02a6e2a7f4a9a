// Soft-image handles: base images held in the handle manager (type 2, "SoftImage") so that callers can
// name an image in main memory by an integer handle. Registers the type, releases each record's image
// when its handle goes, and removes the type at shut-down.
// Calls: QnHandle, QnBaseImage. State: the registered flag.

#include "QnBaseImage.h"
#include "QnHandle.h"

// ---- Records --------------------------------------------------------------------------------------

struct SOFTIMAGE_HANDLE_DATA {
  HANDLE_HEADER header;
  BASEIMAGE image;
};

static struct {
  int32_t initialized;
} g_SoftImage;

// ---- Internal functions ---------------------------------------------------------------------------

static int SoftImage_InitializeHandle(HANDLE_HEADER *) { return 0; }

static int SoftImage_TerminateHandle(HANDLE_HEADER *record) {
  FreeBaseImage(&reinterpret_cast<SOFTIMAGE_HANDLE_DATA *>(record)->image);
  return 0;
}

// ---- Public functions -----------------------------------------------------------------------------

int SoftImage_Initialize() {
  if (g_SoftImage.initialized != 0) return -1;
  if (Handle_InitializeType(SOFTIMAGE_HANDLE_TYPE, int(sizeof(SOFTIMAGE_HANDLE_DATA)), SOFTIMAGE_HANDLE_MAX,
                            SoftImage_InitializeHandle, SoftImage_TerminateHandle, L"SoftImage") != 0)
    return -1;
  g_SoftImage.initialized = 1;
  return 0;
}

int SoftImage_DeleteAll() {
  if (g_SoftImage.initialized == 0) return -1;
  return Handle_DeleteAll(SOFTIMAGE_HANDLE_TYPE, nullptr);
}

int SoftImage_Terminate() {
  if (g_SoftImage.initialized == 0) return -1;
  g_SoftImage.initialized = 0;
  return Handle_TerminateType(SOFTIMAGE_HANDLE_TYPE) == 0 ? 0 : -1;
}
