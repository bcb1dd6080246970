#pragma once
// Textures of the Direct3D 9 extension library: creating them with the sizes and formats the
// device takes, loading them from image files (BMP, JPEG, PNG, TGA and DDS with 2-D and cube
// images, DXT1..DXT5 and uncompressed formats, mip chains), filtering their mip levels and
// saving surfaces as BMP, JPEG or PNG files.
//
// Sizes given as 0 or D3DX_DEFAULT come from the file rounded up to a power of two,
// D3DX_DEFAULT_NONPOW2 and D3DX_FROM_FILE take the file's size; mip levels 0 or D3DX_DEFAULT
// give the full chain, D3DX_FROM_FILE the file's levels; D3DFMT_UNKNOWN and D3DFMT_FROM_FILE
// keep the file's format. A format the device cannot make is replaced by A8R8G8B8 (formats
// with alpha) or X8R8G8B8. Filters are D3DX_FILTER_NONE, POINT, LINEAR, TRIANGLE or BOX, with
// flags that are accepted and not applied; D3DX_DEFAULT is TRIANGLE | DITHER for images and
// BOX for mip levels. The file's own mip levels are kept when the top level keeps its size.
// A non-zero colour key turns texels of exactly that A8R8G8B8 value into transparent black.
// A file that cannot be decoded gives D3DXERR_INVALIDDATA and no texture.

#include "Platform/D3D9.h"

#define D3DX_DEFAULT static_cast<UINT>(-1)
#define D3DX_DEFAULT_NONPOW2 static_cast<UINT>(-2)
#define D3DX_FROM_FILE static_cast<UINT>(-3)
#define D3DFMT_FROM_FILE static_cast<D3DFORMAT>(-3)

#define D3DX_FILTER_NONE (1 << 0)
#define D3DX_FILTER_POINT (2 << 0)
#define D3DX_FILTER_LINEAR (3 << 0)
#define D3DX_FILTER_TRIANGLE (4 << 0)
#define D3DX_FILTER_BOX (5 << 0)
#define D3DX_FILTER_MIRROR_U (1 << 16)
#define D3DX_FILTER_MIRROR_V (2 << 16)
#define D3DX_FILTER_MIRROR_W (4 << 16)
#define D3DX_FILTER_MIRROR (7 << 16)
#define D3DX_FILTER_DITHER (1 << 19)
#define D3DX_FILTER_DITHER_DIFFUSION (2 << 19)
#define D3DX_FILTER_SRGB_IN (1 << 21)
#define D3DX_FILTER_SRGB_OUT (2 << 21)
#define D3DX_FILTER_SRGB (3 << 21)

enum D3DXIMAGE_FILEFORMAT : DWORD {
  D3DXIFF_BMP = 0, D3DXIFF_JPG = 1, D3DXIFF_TGA = 2, D3DXIFF_PNG = 3, D3DXIFF_DDS = 4,
  D3DXIFF_PPM = 5, D3DXIFF_DIB = 6, D3DXIFF_HDR = 7, D3DXIFF_PFM = 8,
};

struct D3DXIMAGE_INFO {
  UINT Width;
  UINT Height;
  UINT Depth;
  UINT MipLevels;
  D3DFORMAT Format;
  D3DRESOURCETYPE ResourceType;
  D3DXIMAGE_FILEFORMAT ImageFileFormat;
};

struct PALETTEENTRY {
  BYTE peRed, peGreen, peBlue, peFlags;
};

// Describes the image in a file held in memory without creating anything.
HRESULT D3DXGetImageInfoFromFileInMemory(LPCVOID data, UINT size, D3DXIMAGE_INFO* info);

// A texture of the adjusted size, levels and format (0 sizes: the other one, or 256 for both;
// D3DFMT_UNKNOWN: A8R8G8B8); the device's error when it cannot make it.
HRESULT D3DXCreateTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT mipLevels, DWORD usage,
                          D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture);
// A cube texture adjusted as D3DXCreateTexture (edge 0: 256).
HRESULT D3DXCreateCubeTexture(IDirect3DDevice9* device, UINT edge, UINT mipLevels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DCubeTexture9** texture);

// A managed texture of the file's image with every default.
HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* device, LPCVOID data, UINT size,
                                          IDirect3DTexture9** texture);
// A texture of the file's image at the given size, levels, usage, format and pool; info (when
// given) describes the file, palette is not used (no palettised formats).
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, LPCVOID data, UINT size, UINT width,
                                            UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format,
                                            D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                            D3DXIMAGE_INFO* info, PALETTEENTRY* palette,
                                            IDirect3DTexture9** texture);
// As D3DXCreateTextureFromFileInMemoryEx from a file path (drive paths mapped as CreateFileA
// maps them); D3DXERR_INVALIDDATA when it cannot be read.
HRESULT D3DXCreateTextureFromFileExA(IDirect3DDevice9* device, LPCSTR path, UINT width, UINT height,
                                     UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                     DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info,
                                     PALETTEENTRY* palette, IDirect3DTexture9** texture);
// As D3DXCreateTextureFromFileInMemoryEx from an RT_RCDATA resource of module (null: the
// program); D3DXERR_INVALIDDATA when there is none.
HRESULT D3DXCreateTextureFromResourceExA(IDirect3DDevice9* device, HMODULE module, LPCSTR resource, UINT width,
                                         UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format,
                                         D3DPOOL pool, DWORD filter, DWORD mipFilter, D3DCOLOR colorKey,
                                         D3DXIMAGE_INFO* info, PALETTEENTRY* palette,
                                         IDirect3DTexture9** texture);
// A managed cube texture of a DDS cube image with every default; D3DXERR_INVALIDDATA for an
// image that is not a cube of six faces.
HRESULT D3DXCreateCubeTextureFromFileInMemory(IDirect3DDevice9* device, LPCVOID data, UINT size,
                                              IDirect3DCubeTexture9** texture);

// Puts srcRect (null: all) of the file's first image into destRect (null: all) of a lockable
// surface, scaled with filter and converted to the surface's format; info describes the file.
HRESULT D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9* dest, const PALETTEENTRY* destPalette,
                                        const RECT* destRect, LPCVOID data, UINT size, const RECT* srcRect,
                                        DWORD filter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info);

// Rebuilds every level below srcLevel of a 2-D or cube texture from the level above it.
HRESULT D3DXFilterTexture(IDirect3DBaseTexture9* texture, const PALETTEENTRY* palette, UINT srcLevel,
                          DWORD filter);

// Writes srcRect (null: all) of a surface (render targets are read back first) as a BMP, JPEG
// or PNG file; D3DERR_INVALIDCALL for other file formats, E_FAIL when the file cannot be written.
HRESULT D3DXSaveSurfaceToFileA(LPCSTR path, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9* surface,
                               const PALETTEENTRY* palette, const RECT* srcRect);
// Writes level 0 of a 2-D texture as D3DXSaveSurfaceToFileA does; D3DERR_INVALIDCALL for others.
HRESULT D3DXSaveTextureToFileA(LPCSTR path, D3DXIMAGE_FILEFORMAT format, IDirect3DBaseTexture9* texture,
                               const PALETTEENTRY* palette);
