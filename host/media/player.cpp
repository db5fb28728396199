#include "host/media/player.h"

#include <unistd.h>

#include <cstring>
#include <mutex>

#include "host/foundation/bundle.h"
#include "host/foundation/foundation.h"
#include "host/media/gstreamer_library.h"

namespace host {

namespace {

constexpr const char* kErrorDomain = "AVFoundationErrorDomain";

bool initGStreamer() {
  static const bool ready = [] {
    if (!GStreamerLibraryLoaded()) return false;
    gst_init(nullptr, nullptr);
    return true;
  }();
  return ready;
}

// "file://name" is relative: the platform takes such a path from the working directory.
std::string absoluteFileURL(const std::string& url) {
  constexpr std::string_view scheme = "file://";
  if (!url.starts_with(scheme) || url.size() == scheme.size() || url[scheme.size()] == '/') return url;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return url;
  return fileURLWithPath(cwd) + "/" + url.substr(scheme.size());
}

}  // namespace

struct AVPlayer::Pipeline {
  GstElement* playbin = nullptr;
  GstBus* bus = nullptr;
  GstElement* appsink = nullptr;  // our ref, to see the sink's own state
  bool want_playing = false;      // what play/pause last asked, on the caller's thread

  // Written by GStreamer's threads: the bus handler and the video sink.
  mutable std::mutex mutex;
  NSErrorRef error;
  bool ended = false;
  VideoFrameRef frame;
  std::uint64_t frames = 0;

  // The first failure is the one kept (and logged); later ones follow from it.
  bool fail(NSErrorRef e) {
    std::lock_guard lock(mutex);
    if (error) return false;
    error = std::move(e);
    return true;
  }

  bool atRest() {
    std::lock_guard lock(mutex);
    return error || ended;
  }

  // Every message is handled where it is posted, so no GLib main loop has to
  // run and nothing piles up on the bus.
  static GstBusSyncReply onMessage(GstBus*, GstMessage* msg, gpointer data) {
    auto* self = static_cast<Pipeline*>(data);
    switch (GST_MESSAGE_TYPE(msg)) {
      case GST_MESSAGE_ERROR: {
        GError* err = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(msg, &err, &debug);
        std::string text = err && err->message ? err->message : "playback failed";
        bool first =
            self->fail(NSError::make(kErrorDomain, err ? err->code : -1,
                                     fmt::format("{} ({})", text, err ? g_quark_to_string(err->domain) : "gstreamer")));
        if (first) NSLog("AVPlayer: playback failed: {} {}", text, debug ? debug : "");
        if (err) g_error_free(err);
        g_free(debug);
        break;
      }
      case GST_MESSAGE_EOS: {
        std::lock_guard lock(self->mutex);
        self->ended = true;
        break;
      }
      default: break;
    }
    return GST_BUS_DROP;
  }

  static GstFlowReturn keepSample(GstAppSink* sink, gpointer data, bool preroll) {
    GstSample* sample = preroll ? gst_app_sink_pull_preroll(sink) : gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      auto frame = std::make_shared<VideoFrame>();
      frame->width = GST_VIDEO_INFO_WIDTH(&info);
      frame->height = GST_VIDEO_INFO_HEIGHT(&info);
      std::size_t row = static_cast<std::size_t>(frame->width) * 4;
      std::size_t stride = static_cast<std::size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
      if (map.size >= stride * (frame->height - 1) + row) {
        frame->rgba.resize(row * frame->height);
        for (int y = 0; y < frame->height; ++y) std::memcpy(frame->rgba.data() + row * y, map.data + stride * y, row);
        auto* self = static_cast<Pipeline*>(data);
        std::lock_guard lock(self->mutex);
        frame->serial = ++self->frames;
        self->frame = std::move(frame);
      }
      gst_buffer_unmap(buffer, &map);
    }
    gst_mini_object_unref(GST_MINI_OBJECT_CAST(sample));  // gst_sample_unref is inline, bound to the library
    return GST_FLOW_OK;
  }

  explicit Pipeline(const std::string& url) {
    if (!initGStreamer()) {
      fail(NSError::make(kErrorDomain, -1, "GStreamer cannot be loaded"));
      return;
    }
    playbin = gst_element_factory_make("playbin", nullptr);
    if (!playbin) {
      fail(NSError::make(kErrorDomain, -1, "GStreamer's playbin element is not installed"));
      return;
    }
    GError* err = nullptr;
    GstElement* sink_bin = gst_parse_bin_from_description(
        "videoconvert ! video/x-raw,format=RGBA ! appsink name=frames max-buffers=1 drop=true", TRUE, &err);
    if (!sink_bin) {
      fail(NSError::make(kErrorDomain, -1, fmt::format("cannot make the video sink: {}", err ? err->message : "?")));
      if (err) g_error_free(err);
      gst_object_unref(playbin);
      playbin = nullptr;
      return;
    }
    appsink = gst_bin_get_by_name(GST_BIN(sink_bin), "frames");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* s, gpointer d) { return keepSample(s, d, false); };
    callbacks.new_preroll = [](GstAppSink* s, gpointer d) { return keepSample(s, d, true); };
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, this, nullptr);
    g_object_set(playbin, "uri", url.c_str(), "video-sink", sink_bin, nullptr);  // playbin takes sink_bin
    bus = gst_element_get_bus(playbin);
    gst_bus_set_sync_handler(bus, &Pipeline::onMessage, this, nullptr);
  }

  ~Pipeline() {
    if (playbin) {
      gst_element_set_state(playbin, GST_STATE_NULL);  // joins the streaming threads
      gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
      gst_object_unref(bus);
      gst_object_unref(appsink);
      gst_object_unref(playbin);
    }
  }

  // Lets a state change still under way (the preroll, or playbin carrying on
  // from PAUSED to PLAYING after it) finish. A new state asked for in the
  // middle of one can be left pending for good: pausing after the preroll but
  // before playbin has gone on to PLAYING leaves it "PAUSED, pending PAUSED",
  // and nothing ever plays again. The wait is bounded so that a source which
  // never prerolls cannot hold the caller forever.
  GstState settle() {
    GstState current = GST_STATE_VOID_PENDING;
    gst_element_get_state(playbin, &current, nullptr, 5 * GST_SECOND);
    return current;
  }

  void setState(GstState state) {
    if (!playbin || (atRest() && state == GST_STATE_PLAYING)) return;
    GstState from = settle();
    GstStateChangeReturn ret = gst_element_set_state(playbin, state);
    if (ret == GST_STATE_CHANGE_FAILURE) {
      // The element that failed has posted its error already, in most cases.
      fail(NSError::make(kErrorDomain, -1, "the player cannot start playback"));
      return;
    }
    if (state == GST_STATE_PAUSED && from == GST_STATE_PLAYING) holdStill();
  }

  // A sink that is really playing has to preroll a new picture to pause, so
  // it goes to PAUSED asynchronously. If it went there at once, the pause came
  // so soon after PLAYING that its streaming thread had not yet left the
  // preroll wait: the sink still counts itself prerolled and goes on showing
  // pictures by the clock while PAUSED. A flushing seek to where it is makes
  // it preroll there and hold.
  void holdStill() {
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    GstStateChangeReturn ret = gst_element_get_state(appsink, &current, &pending, 0);
    if (ret != GST_STATE_CHANGE_SUCCESS || current != GST_STATE_PAUSED || atRest()) return;
    gint64 position = 0;
    if (!gst_element_query_position(playbin, GST_FORMAT_TIME, &position) || position < 0) position = 0;
    gst_element_seek_simple(playbin, GST_FORMAT_TIME,
                            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), position);
  }
};

AVPlayer::AVPlayer() = default;

AVPlayer::~AVPlayer() = default;

std::shared_ptr<AVPlayer> AVPlayer::playerWithURL(const std::string& url) {
  auto player = std::make_shared<AVPlayer>();
  player->url_ = absoluteFileURL(url);
  player->pipeline_ = std::make_unique<Pipeline>(player->url_);
  return player;
}

void AVPlayer::play() {
  if (!pipeline_) return;
  pipeline_->want_playing = true;
  pipeline_->setState(GST_STATE_PLAYING);
}

void AVPlayer::pause() {
  if (!pipeline_) return;
  pipeline_->want_playing = false;
  pipeline_->setState(GST_STATE_PAUSED);
}

float AVPlayer::rate() {
  if (!pipeline_ || !pipeline_->want_playing || pipeline_->atRest()) return 0.0f;
  return 1.0f;
}

NSErrorRef AVPlayer::error() {
  if (!pipeline_) return nullptr;
  std::lock_guard lock(pipeline_->mutex);
  return pipeline_->error;
}

VideoFrameRef AVPlayer::currentFrame() const {
  if (!pipeline_) return nullptr;
  std::lock_guard lock(pipeline_->mutex);
  return pipeline_->frame;
}

}  // namespace host
