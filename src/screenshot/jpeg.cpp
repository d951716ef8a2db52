#include "screenshot/jpeg.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace tembrel::screenshot {
namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg ends the process on an error unless told otherwise: jump back instead.
[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void on_message(j_common_ptr, int) {}

// Only plain C objects live in this frame, so the long jump skips no destructor.
bool encode_raw(const platform::RgbaImage& img, unsigned char** out, unsigned long* out_size, char* message) {
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.emit_message = on_message;
  if (setjmp(err.jump)) {
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, out_size);
  cinfo.image_width = img.width;
  cinfo.image_height = img.height;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBX;  // the fourth byte is skipped, not blended
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_YCbCr);
  jpeg_set_quality(&cinfo, SCREENSHOT_JPEG_QUALITY, TRUE);
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  cinfo.optimize_coding = FALSE;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.write_JFIF_header = TRUE;
  cinfo.JFIF_major_version = 1;
  cinfo.JFIF_minor_version = 2;
  cinfo.density_unit = 0;
  cinfo.X_density = 1;
  cinfo.Y_density = 1;
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t{img.width} * 4;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(img.pixels.data() + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

struct Segment {
  std::size_t begin;
  std::size_t end;
  unsigned char marker;
};

}  // namespace

std::string frame_header_first(std::string jpeg) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(jpeg[i]); };
  if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return jpeg;
  std::vector<Segment> segments;
  std::size_t pos = 2;
  std::size_t scan = 0;
  while (pos + 4 <= jpeg.size() && byte(pos) == 0xFF) {
    const unsigned char marker = byte(pos + 1);
    if (marker == 0xDA) {
      scan = pos;
      break;
    }
    const std::size_t len = (std::size_t{byte(pos + 2)} << 8) | byte(pos + 3);
    if (len < 2 || pos + 2 + len > jpeg.size()) return jpeg;
    segments.push_back({pos, pos + 2 + len, marker});
    pos += 2 + len;
  }
  if (scan == 0) return jpeg;
  std::size_t sof = segments.size();
  std::size_t first_dqt = segments.size();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i].marker == 0xC0 && sof == segments.size()) sof = i;
    if (segments[i].marker == 0xDB && first_dqt == segments.size()) first_dqt = i;
  }
  if (sof == segments.size() || first_dqt == segments.size() || sof < first_dqt) return jpeg;
  std::string out;
  out.reserve(jpeg.size());
  out.append(jpeg, 0, 2);
  const auto append = [&](const Segment& s) { out.append(jpeg, s.begin, s.end - s.begin); };
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i == first_dqt) append(segments[sof]);
    if (i != sof) append(segments[i]);
  }
  out.append(jpeg, scan, std::string::npos);
  return out;
}

std::expected<std::string, std::string> encode_jpeg(const platform::RgbaImage& img) {
  if (img.width == 0 || img.height == 0 || img.width > 65535 || img.height > 65535)
    return std::unexpected(std::string("image dimensions (") + std::to_string(img.width) + "x" +
                           std::to_string(img.height) + ") are outside the range supported by JPEG");
  if (img.pixels.size() < std::size_t{img.width} * img.height * 4)
    return std::unexpected(std::string("image buffer is smaller than its dimensions"));
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX] = {};
  const bool ok = encode_raw(img, &buffer, &size, message);
  std::string bytes;
  if (ok && buffer) bytes.assign(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  if (!ok) return std::unexpected(std::string(message));
  return frame_header_first(std::move(bytes));
}

}  // namespace tembrel::screenshot
