// Direct3D 9 movie frames: the Theora decoder's YUV surface (made, filled and released here for the
// decoder's Windows part) and its copy into a movie Graph, where the device converts it to RGB.
// Kept free of <d3d9.h> so that the decoder's Windows part can call it.
#pragma once

#include <cstdint>

struct GRAPH_HANDLE_DATA;
struct MOVIE_HANDLE_DATA;

// A YUV surface of width x height (even) for planes whose chroma is halved across (chromaShiftX 1)
// and down (chromaShiftY 1), in the first layout the device turns into the decoders' studio-range
// colours; its FourCC goes to *kind. 0, or -1 (nothing made) without a device or such a layout.
// async: the caller is a loading worker (the work runs on the main thread).
int Graphics_D3D9_MovieSurface_Create(int width, int height, int chromaShiftX, int chromaShiftY, void **surface,
                                      int *kind, int async);
// Writes a frame's Y plane and interleaved UV plane (U then V) into the surface; 0 or -1. Main thread.
int Graphics_D3D9_MovieSurface_Fill(void *surface, int kind, int width, int height, const uint8_t *yPlane, int yPitch,
                                    const uint8_t *uvPlane, int uvPitch, int chromaShiftX, int chromaShiftY);
// async as for the creation.
void Graphics_D3D9_MovieSurface_Release(void *surface, int async);
// The layouts a surface may take: bit 0 YV12, bit 1 YUY2, bit 2 UYVY (all, by default); returns the
// mask before. For tests that go through each layout.
int Graphics_D3D9_MovieSurface_AllowLayouts(int mask);
// The device goes: what was measured of its conversion no longer holds.
void Graphics_D3D9_MovieSurface_ForgetDevice(void);

// The decoder's YUV surface of the movie into the Graph's first texture: 0, -1 without a device or
// when the copy cannot be made.
int Graphics_D3D9_PF_UpdateMovieYUVToGraph(MOVIE_HANDLE_DATA *movie, GRAPH_HANDLE_DATA *graph);
