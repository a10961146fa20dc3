#include "image/image_decode_win.h"

#include <wincodec.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image_test_support_win.h"

namespace setup {
namespace {

using image_test::Bgra;
using image_test::picture_file;

class DecodeImage : public image_test::ComTest {};

Bgra pixel_of(const Image32& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &image.pixels[(std::size_t{y} * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void expect_premultiplied(const Image32& image) {
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    const std::uint8_t alpha = image.pixels[i + 3];
    ASSERT_LE(image.pixels[i], alpha) << "pixel " << i / 4;
    ASSERT_LE(image.pixels[i + 1], alpha) << "pixel " << i / 4;
    ASSERT_LE(image.pixels[i + 2], alpha) << "pixel " << i / 4;
  }
}

TEST_F(DecodeImage, LogoAtEverySizeTheWindowDraws) {
  const std::vector<std::uint8_t> logo = picture_file("logo.png");
  ASSERT_FALSE(logo.empty());
  // Title bar, other screens and welcome screen at 96 DPI, then the same at 144 DPI.
  for (const std::uint32_t size : {18u, 80u, 96u, 27u, 120u, 144u}) {
    SCOPED_TRACE(size);
    const auto image = decode_image(logo, size, size);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, size);
    EXPECT_EQ(image->height, size);
    ASSERT_EQ(image->pixels.size(), std::size_t{size} * size * 4);
    expect_premultiplied(*image);

    for (const auto& [x, y] : {std::pair{0u, 0u}, {size - 1, 0u}, {0u, size - 1}, {size - 1, size - 1}}) {
      EXPECT_EQ(pixel_of(*image, x, y), (Bgra{0, 0, 0, 0})) << "corner " << x << "," << y;
    }
    // Light strokes, fully opaque somewhere, and the blue element.
    bool light = false;
    bool blue = false;
    for (std::uint32_t y = 0; y < size; ++y) {
      for (std::uint32_t x = 0; x < size; ++x) {
        const Bgra p = pixel_of(*image, x, y);
        light = light || (p.alpha == 255 && p.red >= 0xE0 && p.green >= 0xE0 && p.blue >= 0xE0);
        blue = blue || (p.alpha >= 128 && p.blue > p.red + 80);
      }
    }
    EXPECT_TRUE(light);
    EXPECT_TRUE(blue);
  }
}

struct BackgroundSize {
  std::uint32_t width;
  std::uint32_t height;
};

TEST_F(DecodeImage, BackgroundAtExactlyTheClientSize) {
  const std::vector<std::uint8_t> background = picture_file("background.jpg");
  ASSERT_FALSE(background.empty());
  // 96 and 144 DPI, and a client of another shape: the picture is stretched to it.
  for (const BackgroundSize size : {BackgroundSize{720, 420}, {1080, 630}, {500, 700}}) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    const auto image = decode_image(background, size.width, size.height);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, size.width);
    EXPECT_EQ(image->height, size.height);
    ASSERT_EQ(image->pixels.size(), std::size_t{size.width} * size.height * 4);
    for (std::size_t i = 3; i < image->pixels.size(); i += 4) ASSERT_EQ(image->pixels[i], 255) << "pixel " << i / 4;

    // Dark navy, brightest at the top centre.
    const Bgra top = pixel_of(*image, size.width / 2, 2);
    const Bgra bottom = pixel_of(*image, size.width / 2, size.height - 3);
    EXPECT_GT(top.blue, top.red);
    EXPECT_GT(top.blue, bottom.blue + 30);
    EXPECT_LT(bottom.blue, 40);
  }
}

// What WIC's own scaler and format converter make of a file at width × height: the bytes
// the window showed before the setup widened photographs to four bytes itself.
std::vector<std::uint8_t> through_wic_converter(const std::vector<std::uint8_t>& file, std::uint32_t width,
                                                std::uint32_t height) {
  using Microsoft::WRL::ComPtr;
  ComPtr<IWICImagingFactory> factory;
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICBitmapScaler> scaler;
  ComPtr<IWICFormatConverter> converter;
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  const bool made =
      SUCCEEDED(::CoCreateInstance(CLSID_WICImagingFactory1, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))) &&
      SUCCEEDED(factory->CreateStream(&stream)) &&
      SUCCEEDED(stream->InitializeFromMemory(const_cast<BYTE*>(file.data()), static_cast<DWORD>(file.size()))) &&
      SUCCEEDED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(factory->CreateBitmapScaler(&scaler)) &&
      SUCCEEDED(scaler->Initialize(frame.Get(), width, height, static_cast<WICBitmapInterpolationMode>(4))) &&
      SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
      SUCCEEDED(converter->Initialize(scaler.Get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr,
                                      0.0, WICBitmapPaletteTypeMedianCut)) &&
      SUCCEEDED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(pixels.size()), pixels.data()));
  if (!made) pixels.clear();
  return pixels;
}

// The photograph is scaled in its own three-byte format and widened by the setup: byte for
// byte what the converter makes, at the window's sizes, odd widths and a single pixel, both
// decoded straight away and decoded once.
TEST_F(DecodeImage, BackgroundWidenedAsTheConverterWidensIt) {
  const std::vector<std::uint8_t> background = picture_file("background.jpg");
  const auto picture = DecodedPicture::decode(background);
  ASSERT_TRUE(picture);
  for (const BackgroundSize size : {BackgroundSize{720, 420}, {1080, 630}, {1441, 7}, {1, 1}, {333, 901}}) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    const std::vector<std::uint8_t> expected = through_wic_converter(background, size.width, size.height);
    ASSERT_FALSE(expected.empty());
    const auto decoded = decode_image(background, size.width, size.height);
    const auto scaled = picture->scaled(size.width, size.height);
    ASSERT_TRUE(decoded && scaled);
    EXPECT_TRUE(decoded->pixels == expected);
    EXPECT_TRUE(scaled->pixels == expected);
  }
}

TEST_F(DecodeImage, RefusesWhatItCannotDecode) {
  const std::vector<std::uint8_t> logo = picture_file("logo.png");
  const std::vector<std::uint8_t> background = picture_file("background.jpg");
  ASSERT_GT(logo.size(), 1000u);
  ASSERT_GT(background.size(), 1000u);
  std::vector<std::uint8_t> garbage(4096);
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 131 + 7);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::uint32_t width;
    std::uint32_t height;
  };
  const Case cases[] = {
      {"no bytes", {}, 18, 18},
      {"bytes of no image format", garbage, 18, 18},
      {"a PNG signature and nothing else", {logo.begin(), logo.begin() + 8}, 18, 18},
      {"a PNG cut in half", {logo.begin(), logo.begin() + logo.size() / 2}, 96, 96},
      {"a JPEG cut before its image data", {background.begin(), background.begin() + 120}, 720, 420},
      {"zero width", logo, 0, 18},
      {"zero height", background, 720, 0},
      {"more pixels than a 32-bit buffer holds", logo, 70000, 70000},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(decode_image(c.bytes, c.width, c.height)) << c.what;
  }
}

// A picture decoded once and scaled for each size gives exactly the pixels of decoding the
// file at that size, and keeps them after the file's bytes are gone.
TEST_F(DecodeImage, DecodedOnceScalesEverySizeAsDecodingDoes) {
  struct Case {
    const char* file;
    std::vector<BackgroundSize> sizes;
  };
  const Case cases[] = {
      {"logo.png", {{18, 18}, {96, 96}, {27, 27}, {144, 144}, {512, 512}}},
      {"background.jpg", {{720, 420}, {1080, 630}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<std::uint8_t> file = picture_file(c.file);
    std::optional<DecodedPicture> picture;
    {
      const std::vector<std::uint8_t> copy = file;
      picture = DecodedPicture::decode(copy);
    }
    ASSERT_TRUE(picture);
    for (const BackgroundSize size : c.sizes) {
      SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
      const auto scaled = picture->scaled(size.width, size.height);
      const auto decoded = decode_image(file, size.width, size.height);
      ASSERT_TRUE(scaled && decoded);
      EXPECT_EQ(scaled->width, size.width);
      EXPECT_EQ(scaled->height, size.height);
      EXPECT_EQ(scaled->pixels, decoded->pixels);
    }
    EXPECT_FALSE(picture->scaled(0, 18));
    EXPECT_FALSE(picture->scaled(70000, 70000));
  }
}

TEST_F(DecodeImage, DecodingOnceRefusesWhatCannotBeDecoded) {
  const std::vector<std::uint8_t> logo = picture_file("logo.png");
  const std::vector<std::uint8_t> background = picture_file("background.jpg");
  const std::vector<std::vector<std::uint8_t>> broken = {
      {},
      {logo.begin(), logo.begin() + 8},
      {logo.begin(), logo.begin() + logo.size() / 2},
      {background.begin(), background.begin() + 120},
  };
  for (std::size_t i = 0; i < broken.size(); ++i) EXPECT_FALSE(DecodedPicture::decode(broken[i])) << "case " << i;
}

// A decoder registered for PNG and JPEG by another program: the class the registry lists
// first among the decoders, matching the first bytes of both formats. Registered where Wine
// keeps every class (HKEY_CLASSES_ROOT is the machine's classes there); on Windows that
// takes an administrator, and the test is skipped without one.
class RegisteredDecoy {
 public:
  static constexpr const wchar_t* kClass = L"{00000000-0D1E-4C0D-8E5A-00000000DEC0}";
  static constexpr const wchar_t* kInstance =
      L"CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\{00000000-0D1E-4C0D-8E5A-00000000DEC0}";

  RegisteredDecoy() {
    const std::wstring component = std::wstring(L"CLSID\\") + kClass;
    registered_ = set(kInstance, L"CLSID", kClass) && set(kInstance, L"FriendlyName", L"Decoy Decoder") &&
                  set(component, L"FriendlyName", L"Decoy Decoder") &&
                  set(component, L"ContainerFormat", L"{1B7CFAF4-713F-473C-BBCD-6137425FAEAF}") &&
                  set(component, L"Vendor", L"{00000000-0D1E-4C0D-8E5A-000000000000}") &&
                  set(component, L"FileExtensions", L".png,.jpg") &&
                  set(component, L"MimeTypes", L"image/png,image/jpeg") &&
                  set(component + L"\\InprocServer32", L"", library_path()) &&
                  set(component + L"\\InprocServer32", L"ThreadingModel", L"Both") &&
                  pattern(component + L"\\Patterns\\0", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) &&
                  pattern(component + L"\\Patterns\\1", {0xFF, 0xD8, 0xFF});
  }
  ~RegisteredDecoy() {
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + kClass).c_str());
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, kInstance);
  }
  RegisteredDecoy(const RegisteredDecoy&) = delete;
  RegisteredDecoy& operator=(const RegisteredDecoy&) = delete;

  bool registered() const { return registered_; }
  // Whether the library was ever loaded into this process (COM unloads a library that
  // makes no class object at once).
  static bool loaded() { return ::GetEnvironmentVariableW(L"DECOY_DECODER_LOADED", nullptr, 0) != 0; }

 private:
  static std::wstring library_path() {
    std::wstring path =
        L"Z:" + std::wstring(SETUP_DECOY_DECODER, SETUP_DECOY_DECODER + sizeof(SETUP_DECOY_DECODER) - 1);
    for (wchar_t& c : path) c = c == L'/' ? L'\\' : c;
    return path;
  }
  static bool write(const std::wstring& key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY opened = nullptr;
    if (::RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr) !=
        ERROR_SUCCESS) {
      return false;
    }
    const LONG set = ::RegSetValueExW(opened, name, 0, type, static_cast<const BYTE*>(data), size);
    ::RegCloseKey(opened);
    return set == ERROR_SUCCESS;
  }
  static bool set(const std::wstring& key, const wchar_t* name, const std::wstring& text) {
    return write(key, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  static bool pattern(const std::wstring& key, const std::vector<std::uint8_t>& bytes) {
    const DWORD position = 0;
    const DWORD length = static_cast<DWORD>(bytes.size());
    const DWORD end_of_stream = 0;
    const std::vector<std::uint8_t> mask(bytes.size(), 0xFF);
    return write(key, L"Position", REG_DWORD, &position, sizeof(position)) &&
           write(key, L"Length", REG_DWORD, &length, sizeof(length)) &&
           write(key, L"EndOfStream", REG_DWORD, &end_of_stream, sizeof(end_of_stream)) &&
           write(key, L"Pattern", REG_BINARY, bytes.data(), length) &&
           write(key, L"Mask", REG_BINARY, mask.data(), length);
  }

  bool registered_ = false;
};

// Whether WIC itself takes the decoy for a decoder of `bytes` (it reads the registration,
// loading nothing).
bool decoy_matches(const std::vector<std::uint8_t>& bytes) {
  Microsoft::WRL::ComPtr<IWICImagingFactory> factory;
  Microsoft::WRL::ComPtr<IWICComponentInfo> info;
  Microsoft::WRL::ComPtr<IWICBitmapDecoderInfo> decoder;
  Microsoft::WRL::ComPtr<IWICStream> stream;
  CLSID decoy{};
  BOOL matches = FALSE;
  return SUCCEEDED(::CLSIDFromString(RegisteredDecoy::kClass, &decoy)) &&
         SUCCEEDED(
             ::CoCreateInstance(CLSID_WICImagingFactory1, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory))) &&
         SUCCEEDED(factory->CreateComponentInfo(decoy, &info)) && SUCCEEDED(info.As(&decoder)) &&
         SUCCEEDED(factory->CreateStream(&stream)) &&
         SUCCEEDED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()))) &&
         SUCCEEDED(decoder->MatchesPattern(stream.Get(), &matches)) && matches;
}

// Only the system's own decoders load into the setup, however many others are registered:
// the pictures decode exactly as without the decoy, which is never loaded.
TEST_F(DecodeImage, ADecoderRegisteredByAnotherProgramIsNeverLoaded) {
  const std::vector<std::uint8_t> logo = picture_file("logo.png");
  const std::vector<std::uint8_t> background = picture_file("background.jpg");
  const auto logo_alone = decode_image(logo, 96, 96);
  const auto background_alone = decode_image(background, 720, 420);
  ASSERT_TRUE(logo_alone && background_alone);
  ASSERT_FALSE(RegisteredDecoy::loaded());

  const RegisteredDecoy decoy;
  if (!decoy.registered()) GTEST_SKIP() << "no right to register a class for the machine";
  ASSERT_TRUE(decoy_matches(logo));
  ASSERT_TRUE(decoy_matches(background));

  const auto logo_now = decode_image(logo, 96, 96);
  const auto background_now = decode_image(background, 720, 420);
  const auto logo_once = DecodedPicture::decode(logo);
  EXPECT_FALSE(RegisteredDecoy::loaded());
  ASSERT_TRUE(logo_now && background_now && logo_once);
  EXPECT_EQ(logo_now->pixels, logo_alone->pixels);
  EXPECT_EQ(background_now->pixels, background_alone->pixels);
  const auto logo_scaled = logo_once->scaled(96, 96);
  ASSERT_TRUE(logo_scaled);
  EXPECT_EQ(logo_scaled->pixels, logo_alone->pixels);
}

TEST(DecodeImageWithoutCom, GivesNone) {
  // No apartment on this thread (and none anywhere in the process at this point): the
  // factory cannot be made.
  EXPECT_FALSE(decode_image(picture_file("logo.png"), 18, 18));
  EXPECT_FALSE(DecodedPicture::decode(picture_file("logo.png")));
}

}  // namespace
}  // namespace setup
