// The capture backend of Linux: USB cameras through V4L2, MJPEG by mmap
// streaming, YUYV-only cameras encoded here.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "bridge/camera.hpp"
#include "bridge/jpeg.hpp"

namespace bridge {

namespace {

constexpr std::string_view noCameraPlugged = "no camera is plugged in";
// A device that sends nothing for this long counts as failed, so the capture
// loop gets to close it.
constexpr int readTimeoutMs = 5000;
constexpr int yuyvQuality = 85;
// Only a request: the driver may grant another number, and Start maps as many as it was granted.
constexpr unsigned bufferCount = 4;

// Repeats a call that a signal interrupted. After any other failure errno is still set for the
// caller to read.
int ioctlRetry(int fd, unsigned long request, void* argument) {
  int result = 0;
  do {
    result = ::ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result;
}

// Takes the error code as a value, so a caller that has to clean up first can save errno and pass
// it on afterwards.
std::string failure(std::string_view what, const std::string& device, int code) {
  return SystemError(what, device, code);
}

// Result of probing one node. `ok` stays false if the node can't be opened, can't be queried or
// doesn't stream video; `name` can be empty even when `ok` is set, and callers then put a general
// name in its place.
struct Capture {
  bool ok = false;
  std::string name;
};

// Whether the node captures video (not a metadata node of the same camera).
Capture captureOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  v4l2_capability caps{};
  Capture capture;
  if (ioctlRetry(fd, VIDIOC_QUERYCAP, &caps) == 0) {
    // `capabilities` describes the whole physical device, `device_caps` only the opened node.
    // Without this choice a camera's metadata node would pass as a capture node, because its
    // sibling captures video.
    const std::uint32_t device = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    capture.ok = (device & V4L2_CAP_VIDEO_CAPTURE) && (device & V4L2_CAP_STREAMING);
    capture.name = reinterpret_cast<const char*>(caps.card);
  }
  ::close(fd);
  return capture;
}

CameraListing listCameras() {
  std::vector<std::string> nodes;
  std::error_code error;
  // With the error_code overload a /dev that can't be opened gives an empty range, which ends up
  // as the "no camera" listing.
  for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("video")) nodes.push_back(entry.path().string());
  }
  // video2 before video10.
  std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
    // Shorter paths first makes the numbers sort by value: "/dev/video2" has 11 characters and
    // "/dev/video10" has 12.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  CameraListing listing;
  for (const std::string& node : nodes) {
    const Capture capture = captureOf(node);
    if (capture.ok) listing.cameras.push_back({capture.name.empty() ? "USB camera" : capture.name, node});
  }
  if (listing.cameras.empty()) listing.error = std::string(noCameraPlugged);
  return listing;
}

// An empty setting takes the first camera of the sorted listing, so the lowest-numbered capturing
// node wins. Any other setting is used as a device path and probed directly, without listing.
ChosenCamera chooseCamera(const std::string& setting) {
  if (setting.empty()) {
    const CameraListing listing = listCameras();
    if (listing.cameras.empty()) return {{}, listing.error};
    return {listing.cameras.front(), ""};
  }
  const Capture capture = captureOf(setting);
  if (!capture.ok) return {{}, "no camera at " + setting};
  return {{capture.name.empty() ? "USB camera" : capture.name, setting}, ""};
}

// Owns the descriptor and the mapped buffers from construction on. Start has to succeed before
// ReadFrame is called, since ReadFrame looks up the mappings that Start records. The buffers
// circulate: the driver fills a queued one, ReadFrame takes it out, copies or encodes the picture
// and queues it again.
class V4L2Device final : public VideoDevice {
 public:
  V4L2Device(int fd, std::string path, std::uint32_t format, int width, int height)
      : fd_(fd), path_(std::move(path)), format_(format), width_(width), height_(height) {}

  ~V4L2Device() override {
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Streaming stops before the memory is unmapped and the descriptor closed. The result is
    // ignored because the destructor also runs after a Start that failed before streaming began.
    ioctlRetry(fd_, VIDIOC_STREAMOFF, &type);
    for (const Mapping& mapping : buffers_) ::munmap(mapping.start, mapping.length);
    ::close(fd_);
  }

  // Maps the buffers, queues them and starts streaming; "" or the failure.
  std::string Start() {
    v4l2_requestbuffers request{};
    request.count = bufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (ioctlRetry(fd_, VIDIOC_REQBUFS, &request) != 0) return failure("request buffers of", path_, errno);
    // VIDIOC_REQBUFS has overwritten `count` with the number actually granted.
    for (unsigned i = 0; i < request.count; ++i) {
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      buffer.index = i;
      if (ioctlRetry(fd_, VIDIOC_QUERYBUF, &buffer) != 0) return failure("query buffer of", path_, errno);
      // The offset is a token from VIDIOC_QUERYBUF that tells mmap which buffer is meant, not a
      // position in a file.
      void* start = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
      if (start == MAP_FAILED) return failure("map buffer of", path_, errno);
      // Recorded before the buffer is queued, so the destructor unmaps it even if queueing fails.
      buffers_.push_back({start, buffer.length});
      if (ioctlRetry(fd_, VIDIOC_QBUF, &buffer) != 0) return failure("queue buffer of", path_, errno);
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Comes after the loop so that the driver has empty buffers to fill from the first frame on.
    if (ioctlRetry(fd_, VIDIOC_STREAMON, &type) != 0) return failure("start streaming on", path_, errno);
    return "";
  }

  // Waits in poll, because the descriptor is non-blocking and VIDIOC_DQBUF itself would return at
  // once with nothing ready. The picture returned is a string of its own and stays valid after the
  // camera's buffer is reused.
  Picture ReadFrame() override {
    pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
    int ready = 0;
    do {
      ready = ::poll(&entry, 1, readTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return {nullptr, "the camera on " + path_ + " stopped sending pictures"};
    if (ready < 0) return {nullptr, failure("wait for", path_, errno)};
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (ioctlRetry(fd_, VIDIOC_DQBUF, &buffer) != 0) return {nullptr, failure("read", path_, errno)};
    // A view straight into the mapped memory, valid only until the buffer is queued again. The
    // length is capped at the mapping, so a larger `bytesused` can't lead to reads past its end.
    const std::string_view bytes(static_cast<const char*>(buffers_[buffer.index].start),
                                 std::min<std::size_t>(buffer.bytesused, buffers_[buffer.index].length));
    std::optional<std::string> jpeg;
    if (format_ == V4L2_PIX_FMT_MJPEG) {
      // MJPEG frames from USB cameras commonly leave out the Huffman tables that ordinary JPEG
      // decoders expect. These frames are not re-encoded here.
      jpeg = WithHuffmanTables(bytes);
    } else {
      jpeg = EncodeYUYV(bytes, width_, height_, yuyvQuality);
    }
    // Queued again before the picture is checked, so a broken frame doesn't take a buffer out of
    // circulation. This must stay after the conversion above, since the driver may overwrite the
    // memory from here on.
    if (ioctlRetry(fd_, VIDIOC_QBUF, &buffer) != 0) return {nullptr, failure("requeue buffer of", path_, errno)};
    // A short or broken frame is skipped rather than served.
    if (!jpeg || jpeg->empty()) return ReadFrame();
    return {std::make_shared<const std::string>(std::move(*jpeg)), ""};
  }

  FocusValue Focus() override {
    v4l2_control control{.id = V4L2_CID_FOCUS_ABSOLUTE, .value = 0};
    if (ioctlRetry(fd_, VIDIOC_G_CTRL, &control) != 0) return {0, failure("read the focus of", path_, errno)};
    return {control.value, ""};
  }

  std::string SetFocus(int value) override {
    // A negative value means autofocus. For a fixed value autofocus goes off first, because
    // cameras commonly refuse an absolute position while it is on.
    v4l2_control automatic{.id = V4L2_CID_FOCUS_AUTO, .value = value < 0 ? 1 : 0};
    if (ioctlRetry(fd_, VIDIOC_S_CTRL, &automatic) != 0) return failure("set the focus of", path_, errno);
    if (value < 0) return "";
    v4l2_control focus{.id = V4L2_CID_FOCUS_ABSOLUTE, .value = value};
    if (ioctlRetry(fd_, VIDIOC_S_CTRL, &focus) != 0) return failure("set the focus of", path_, errno);
    return "";
  }

 private:
  // munmap needs the same length that mmap was given, so it is kept beside the address.
  struct Mapping {
    void* start;
    std::size_t length;
  };
  const int fd_;
  const std::string path_;
  const std::uint32_t format_;
  const int width_;
  const int height_;
  std::vector<Mapping> buffers_;
};

bool offers(int fd, std::uint32_t format) {
  v4l2_fmtdesc description{};
  description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // The driver lists its formats by index from 0, and the call fails once the index is past the
  // last one, which ends the loop.
  for (description.index = 0; ioctlRetry(fd, VIDIOC_ENUM_FMT, &description) == 0; ++description.index) {
    if (description.pixelformat == format) return true;
  }
  return false;
}

// Picks the camera, negotiates format and size, then starts streaming. Until the V4L2Device exists
// each failure path has to close the descriptor itself; afterwards the device's destructor does
// it, and a second close would be a mistake.
OpenedDevice openCamera(const std::string& setting, int width, int height, int focus) {
  const ChosenCamera chosen = chooseCamera(setting);
  if (!chosen.error.empty()) return {.error = chosen.error};
  const std::string& path = chosen.camera.device;
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {.error = failure("open", path, errno)};
  // MJPEG comes first because the camera has then done the compression; YUYV frames cost an
  // encoding each on this machine.
  const std::uint32_t pixels = offers(fd, V4L2_PIX_FMT_MJPEG) ? V4L2_PIX_FMT_MJPEG
                               : offers(fd, V4L2_PIX_FMT_YUYV) ? V4L2_PIX_FMT_YUYV
                                                               : 0;
  if (pixels == 0) {
    ::close(fd);
    return {.error = "the camera on " + path + " sends neither MJPEG nor YUYV pictures"};
  }
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // 0 by 0 keeps the size the driver has now.
  if (ioctlRetry(fd, VIDIOC_G_FMT, &format) != 0) {
    // Saved first because close may change errno.
    const int code = errno;
    ::close(fd);
    return {.error = failure("read the picture format of", path, code)};
  }
  format.fmt.pix.pixelformat = pixels;
  format.fmt.pix.field = V4L2_FIELD_ANY;
  // Both sizes must be positive to count; otherwise the driver's current size, read above, is sent
  // back unchanged.
  if (width > 0 && height > 0) {
    format.fmt.pix.width = static_cast<std::uint32_t>(width);
    format.fmt.pix.height = static_cast<std::uint32_t>(height);
  }
  if (ioctlRetry(fd, VIDIOC_S_FMT, &format) != 0) {
    const int code = errno;
    ::close(fd);
    return {.error = failure("set the picture format of", path, code)};
  }
  // VIDIOC_S_FMT writes back what the driver settled on, which can differ from the request. The
  // encoder and the caller need these real sizes.
  const int gotWidth = static_cast<int>(format.fmt.pix.width);
  const int gotHeight = static_cast<int>(format.fmt.pix.height);
  auto device = std::make_unique<V4L2Device>(fd, path, format.fmt.pix.pixelformat, gotWidth, gotHeight);
  // Returning here destroys the device, which unmaps whatever was mapped and closes the
  // descriptor.
  if (std::string failed = device->Start(); !failed.empty()) return {.error = failed};
  // A camera without focus control keeps its own; that is no failure.
  static_cast<void>(device->SetFocus(focus));
  return {std::move(device), chosen.camera, gotWidth, gotHeight, ""};
}

}  // namespace

CaptureBackend SystemCaptureBackend() {
  return CaptureBackend{.list = listCameras, .choose = chooseCamera, .open = openCamera};
}

}  // namespace bridge
