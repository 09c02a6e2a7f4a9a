// Shader, vertex-buffer, index-buffer and shader-constant-buffer handles of the graphics front end:
// their records, the handle-type callbacks, user-shader creation from byte code, the user-shader and
// shader-texture selections, and the writers of the buffers' CPU copies.
#pragma once

#include <cstdint>

#include "QnHandle.h"
#include "Quenra.h"  // the module's public functions

// ---- Constants ----------------------------------------------------------------------------------

enum GRAPHICS_SHADER_KIND : int32_t {
  GRAPHICS_SHADER_VERTEX = 0,
  GRAPHICS_SHADER_PIXEL = 1,
  GRAPHICS_SHADER_GEOMETRY = 2,
};

// Index element kinds of an IndexBuffer record.
enum : int32_t {
  GRAPHICS_INDEX_16BIT = 0,
  GRAPHICS_INDEX_32BIT = 1,
};

static constexpr int GRAPHICS_SHADER_TEXTURE_SLOTS = 16;

// Record sizes of the handle types (the handle manager allocates these).
static constexpr int GRAPHICS_SHADER_RECORD_BYTES = 144;
static constexpr int GRAPHICS_CONSTANT_BUFFER_RECORD_BYTES = 112;
static constexpr int GRAPHICS_BUFFER_RECORD_BYTES = 128;

// Flags of Graphics_Shader_CreateHandleFromMemory, passed on to the back end.
enum : int32_t {
  GRAPHICS_SHADER_FREE_CODE = 1,  // the back end frees the code block (Memory_Free) when done
};

// ---- Records ------------------------------------------------------------------------------------

// The back ends' parts: the device object of each record (an ID3D11 or IDirect3D9 interface, or the
// back end's constant-buffer record).
struct SHADER_HANDLE_BACKEND {
  void *Object;
  // Direct3D 9: the constant table embedded in the code (count, and the first description inside
  // the record's copy of the code), or 0 and null.
  int32_t ConstantCount;
  const void *Constants;
};

struct BUFFER_HANDLE_BACKEND {
  void *Buffer;
};

struct CONSTANT_BUFFER_HANDLE_BACKEND {
  void *Buffer;
};

struct SHADER_HANDLE_DATA {
  HANDLE_HEADER Header;
  int32_t Kind;                   // GRAPHICS_SHADER_KIND
  void *Code;                     // the front end's copy of the byte code
  int32_t CodeSize;
  SHADER_HANDLE_BACKEND *PF;      // points at BackEnd
  SHADER_HANDLE_BACKEND BackEnd;
};

// Vertex and index buffers share one layout.
struct VERTEX_BUFFER_HANDLE_DATA {
  HANDLE_HEADER Header;
  int32_t ElementKind;            // vertex type, or GRAPHICS_INDEX_16BIT / _32BIT
  int32_t ElementSize;            // bytes
  int32_t ElementCount;
  void *Data;                     // CPU copy, ElementCount × ElementSize bytes (Memory_Alloc)
  BUFFER_HANDLE_BACKEND *PF;      // points at BackEnd
  BUFFER_HANDLE_BACKEND BackEnd;
};

struct INDEX_BUFFER_HANDLE_DATA : VERTEX_BUFFER_HANDLE_DATA {};

struct SHADER_CONSTANT_BUFFER_HANDLE_DATA {
  HANDLE_HEADER Header;
  CONSTANT_BUFFER_HANDLE_BACKEND *PF;  // points at BackEnd
  CONSTANT_BUFFER_HANDLE_BACKEND BackEnd;
};

static_assert(sizeof(SHADER_HANDLE_DATA) <= GRAPHICS_SHADER_RECORD_BYTES);
static_assert(sizeof(VERTEX_BUFFER_HANDLE_DATA) <= GRAPHICS_BUFFER_RECORD_BYTES);
static_assert(sizeof(INDEX_BUFFER_HANDLE_DATA) == sizeof(VERTEX_BUFFER_HANDLE_DATA));
static_assert(sizeof(SHADER_CONSTANT_BUFFER_HANDLE_DATA) <= GRAPHICS_CONSTANT_BUFFER_RECORD_BYTES);

// ---- Functions ----------------------------------------------------------------------------------

// Handle-type callbacks, registered by the graphics start-up.
int Graphics_Shader_InitializeHandle(HANDLE_HEADER *record);
int Graphics_Shader_TerminateHandle(HANDLE_HEADER *record);
int Graphics_ConstantBuffer_InitializeHandle(HANDLE_HEADER *record);
int Graphics_ConstantBuffer_TerminateHandle(HANDLE_HEADER *record);
int Graphics_VertexBuffer_InitializeHandle(HANDLE_HEADER *record);
int Graphics_VertexBuffer_TerminateHandle(HANDLE_HEADER *record);

// kind: GRAPHICS_SHADER_KIND; flags: GRAPHICS_SHADER_* flags; async: queue the creation as a load
// job; inJob: the call runs inside a load job. A Shader handle, or -1.
int Graphics_Shader_CreateHandleFromMemory(int kind, const void *code, int size, int flags, int async, int inJob);
// The record of a Shader handle (its pending creation completed first unless noWait), or null.
SHADER_HANDLE_DATA *Graphics_Shader_GetData(int shader, int noWait);
// A back end's new shader object into the record with the front end's copy of its bytes of code: 0,
// or -1 (logged, the record left as it was) when the copy cannot be made.
int Graphics_Shader_KeepCode(SHADER_HANDLE_DATA *shader, int kind, const void *code, int bytes, void *object);
// The records of buffer handles, their pending loads completed first; null for an invalid handle.
VERTEX_BUFFER_HANDLE_DATA *Graphics_VertexBuffer_GetData(int buffer);
INDEX_BUFFER_HANDLE_DATA *Graphics_IndexBuffer_GetData(int buffer);
