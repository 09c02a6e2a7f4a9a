// Colour codes: colours packed for the current screen or for a given PIXELFORMAT, and taken apart.
#pragma once

#include <cstdint>

#include "QnBaseImage.h"
#include "Quenra.h"  // the module's public functions

// Pixel values of a given format (palette formats give the nearest palette index).
uint32_t MakeColorCodeForFormat(const PIXELFORMAT *format, int red, int green, int blue, int alpha);
int SplitColorCodeForFormat(const PIXELFORMAT *format, uint32_t value, int *red, int *green, int *blue, int *alpha);

COLOR_RGBA8 MakeColorRGBA8(int red, int green, int blue, int alpha);

// The pixel at (x, y) as 0xAARRGGBB, narrow channels at the top of their byte; 0 for a pixel outside
// the image.
uint32_t GetBaseImagePixelARGB(const BASEIMAGE *image, int x, int y);

// The graphics front end reports at start-up, mode change and shut-down whether a Direct3D device
// draws (screen codes are then always A8R8G8B8) and the screen colour depth (16 selects R5G6B5 for
// software drawing). Both read 0 until the front end reports.
void ColorCode_SetScreenState(int hardwareActive, int screenColorBits);
