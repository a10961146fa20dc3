#include "image/image_decode_win.h"

#include <objbase.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <limits>

namespace setup {
namespace {

using Microsoft::WRL::ComPtr;

// Windows 10's high-quality cubic scaling; older headers do not name it.
constexpr auto kHighQualityCubic = static_cast<WICBitmapInterpolationMode>(4);

}  // namespace

std::optional<Image32> decode_image(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height) {
  if (bytes.empty() || width == 0 || height == 0) return std::nullopt;
  // The stream takes a 32-bit length and CopyPixels a 32-bit buffer size.
  const std::uint64_t stride = std::uint64_t{width} * 4;
  const std::uint64_t size = stride * height;
  if (bytes.size() > std::numeric_limits<DWORD>::max() || size > std::numeric_limits<UINT>::max()) return std::nullopt;

  // Released in the reverse order of their declaration: converter first, factory last.
  ComPtr<IWICImagingFactory> factory;
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICBitmapScaler> scaler;
  ComPtr<IWICFormatConverter> converter;

  HRESULT result = ::CoCreateInstance(CLSID_WICImagingFactory1, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory));
  if (SUCCEEDED(result)) result = factory->CreateStream(&stream);
  if (SUCCEEDED(result)) {
    // WIC reads the memory and never writes it; the cast only fits its signature.
    result = stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
  }
  if (SUCCEEDED(result)) {
    result = factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
  }
  if (SUCCEEDED(result)) result = decoder->GetFrame(0, &frame);
  if (SUCCEEDED(result)) result = factory->CreateBitmapScaler(&scaler);
  if (SUCCEEDED(result)) result = scaler->Initialize(frame.Get(), width, height, kHighQualityCubic);
  if (SUCCEEDED(result)) result = factory->CreateFormatConverter(&converter);
  if (SUCCEEDED(result)) {
    result = converter->Initialize(scaler.Get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeMedianCut);
  }
  if (FAILED(result)) return std::nullopt;

  Image32 image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(size))};
  result = converter->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(size), image.pixels.data());
  if (FAILED(result)) return std::nullopt;
  return image;
}

}  // namespace setup
