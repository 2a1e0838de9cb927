/* Direct3D 9 surface and device types, declared opaque. */
#ifndef KELVOX_DSHOW_D3D9_H
#define KELVOX_DSHOW_D3D9_H

#include "unknwn.h"
#include "d3d9types.h"

interface IDirect3D9;
interface IDirect3DDevice9;
interface IDirect3DSurface9;
interface IDirect3DTexture9;

#endif
