#include "image/image_decode_win.h"

#include <objbase.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <algorithm>
#include <limits>

namespace setup {
namespace {

using Microsoft::WRL::ComPtr;

// Windows 10's high-quality cubic scaling; older headers do not name it.
constexpr auto kHighQualityCubic = static_cast<WICBitmapInterpolationMode>(4);

ComPtr<IWICImagingFactory> create_factory() {
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory1, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory)))) {
    return nullptr;
  }
  return factory;
}

// The system's own decoder for the file's format (PNG for the logo, JPEG for the
// background), made by its class. Asking the factory to find one (CreateDecoderFromStream,
// CreateDecoder) tries every decoder registered for the format, and so would load into the
// setup whatever library another program registered as one. Windows 8 and later name the
// PNG decoder by a second class; the first stays registered beside it.
ComPtr<IWICBitmapDecoder> system_decoder(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  static constexpr std::uint8_t kJpegSignature[] = {0xFF, 0xD8, 0xFF};
  static const CLSID kPngDecoders[] = {CLSID_WICPngDecoder2, CLSID_WICPngDecoder1};
  static const CLSID kJpegDecoders[] = {CLSID_WICJpegDecoder};
  const auto starts_with = [&bytes](std::span<const std::uint8_t> signature) {
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
  };
  std::span<const CLSID> classes;
  if (starts_with(kPngSignature)) classes = kPngDecoders;
  if (starts_with(kJpegSignature)) classes = kJpegDecoders;
  ComPtr<IWICBitmapDecoder> decoder;
  for (const CLSID& decoder_class : classes) {
    if (SUCCEEDED(::CoCreateInstance(decoder_class, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&decoder)))) break;
  }
  return decoder;
}

// The first frame of the file, read from memory. The stream does not copy the bytes: they
// must outlive the frame.
ComPtr<IWICBitmapFrameDecode> first_frame(IWICImagingFactory& factory, std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<DWORD>::max()) return nullptr;
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  HRESULT result = factory.CreateStream(&stream);
  if (SUCCEEDED(result)) {
    // WIC reads the memory and never writes it; the cast only fits its signature.
    result = stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
  }
  if (SUCCEEDED(result)) {
    decoder = system_decoder(bytes);
    result =
        decoder ? decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand) : WINCODEC_ERR_COMPONENTNOTFOUND;
  }
  if (SUCCEEDED(result)) result = decoder->GetFrame(0, &frame);
  if (FAILED(result)) return nullptr;
  return frame;
}

// The scaled pixels of 24-bit BGR (a JPEG photograph), widened to opaque BGRA in place: the
// converter's own result for them (alpha 255, colour unchanged, premultiplied by 1) in a
// fraction of its time, as the background is made before every first frame.
std::optional<Image32> copy_widened(IWICBitmapSource& scaled, std::uint32_t width, std::uint32_t height,
                                    std::uint64_t size) {
  // The three-byte pixels fill the front of the four-byte buffer and are spread from the
  // last one back, so that no pixel is overwritten before it is read.
  const std::uint64_t packed_stride = std::uint64_t{width} * 3;
  Image32 image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(size))};
  const HRESULT result = scaled.CopyPixels(nullptr, static_cast<UINT>(packed_stride),
                                           static_cast<UINT>(packed_stride * height), image.pixels.data());
  if (FAILED(result)) return std::nullopt;
  std::uint8_t* pixels = image.pixels.data();
  for (std::size_t pixel = std::size_t{width} * height; pixel-- > 0;) {
    const std::uint8_t blue = pixels[pixel * 3];
    const std::uint8_t green = pixels[pixel * 3 + 1];
    const std::uint8_t red = pixels[pixel * 3 + 2];
    pixels[pixel * 4] = blue;
    pixels[pixel * 4 + 1] = green;
    pixels[pixel * 4 + 2] = red;
    pixels[pixel * 4 + 3] = 0xFF;
  }
  return image;
}

// `source` scaled to width × height and converted to premultiplied BGRA.
std::optional<Image32> scale_and_convert(IWICImagingFactory& factory, IWICBitmapSource& source, std::uint32_t width,
                                         std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  // CopyPixels takes a 32-bit buffer size.
  const std::uint64_t stride = std::uint64_t{width} * 4;
  const std::uint64_t size = stride * height;
  if (size > std::numeric_limits<UINT>::max()) return std::nullopt;

  // Released in the reverse order of their declaration: converter first.
  ComPtr<IWICBitmapScaler> scaler;
  ComPtr<IWICFormatConverter> converter;
  HRESULT result = factory.CreateBitmapScaler(&scaler);
  if (SUCCEEDED(result)) result = scaler->Initialize(&source, width, height, kHighQualityCubic);
  if (FAILED(result)) return std::nullopt;

  // The scaler gives its source's format.
  WICPixelFormatGUID format{};
  if (SUCCEEDED(source.GetPixelFormat(&format)) && format == GUID_WICPixelFormat24bppBGR) {
    return copy_widened(*scaler.Get(), width, height, size);
  }

  result = factory.CreateFormatConverter(&converter);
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

}  // namespace

std::optional<Image32> decode_image(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height) {
  if (bytes.empty() || width == 0 || height == 0) return std::nullopt;
  // Released in the reverse order of their declaration: frame first, factory last.
  const ComPtr<IWICImagingFactory> factory = create_factory();
  if (!factory) return std::nullopt;
  const ComPtr<IWICBitmapFrameDecode> frame = first_frame(*factory.Get(), bytes);
  if (!frame) return std::nullopt;
  return scale_and_convert(*factory.Get(), *frame.Get(), width, height);
}

struct DecodedPicture::Parts {
  ComPtr<IWICImagingFactory> factory;
  // The frame's pixels in the frame's own format, copied out of the file.
  ComPtr<IWICBitmap> pixels;
};

DecodedPicture::DecodedPicture(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
DecodedPicture::DecodedPicture(DecodedPicture&&) noexcept = default;
DecodedPicture& DecodedPicture::operator=(DecodedPicture&&) noexcept = default;
DecodedPicture::~DecodedPicture() = default;

std::optional<DecodedPicture> DecodedPicture::decode(std::span<const std::uint8_t> bytes) {
  auto parts = std::make_unique<Parts>();
  parts->factory = create_factory();
  if (!parts->factory) return std::nullopt;
  const ComPtr<IWICBitmapFrameDecode> frame = first_frame(*parts->factory.Get(), bytes);
  // Decoded here, in full: the kept bitmap no longer reads the file's bytes.
  if (!frame || FAILED(parts->factory->CreateBitmapFromSource(frame.Get(), WICBitmapCacheOnLoad, &parts->pixels))) {
    return std::nullopt;
  }
  return DecodedPicture(std::move(parts));
}

std::optional<Image32> DecodedPicture::scaled(std::uint32_t width, std::uint32_t height) const {
  return scale_and_convert(*parts_->factory.Get(), *parts_->pixels.Get(), width, height);
}

}  // namespace setup
