// The drawing context's own blend of large translucent fills against the
// software renderer's, on a window of SDL's dummy video driver.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include "host/uikit/sdl_drawing_context.h"

namespace {

// The surface size; the pattern, copy and index-to-x/y arithmetic all use these values.
constexpr int kWidth = 400, kHeight = 300;

struct BlendCase {
  const char* name;
  Uint8 r, g, b, a;  // the colour's own alpha
  double alpha;      // the view's alpha on top
  SDL_Rect rect;
};

// gtest uses this overload to print a parameter, so failures name the case instead of dumping its
// bytes.
void PrintTo(const BlendCase& c, std::ostream* os) { *os << c.name; }

class LargeBlend : public ::testing::TestWithParam<BlendCase> {
 protected:
  // Runs once for the suite; setenv must come before SDL_InitSubSystem for the dummy driver to be
  // picked.
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

  void SetUp() override {
    // A hidden window on the dummy driver; its surface is the memory both blends draw into and are
    // read from.
    window_ = SDL_CreateWindow("blend", 0, 0, kWidth, kHeight, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    // Using the software renderer makes SDL's own blend land in the window surface read back by
    // pixels().
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    ASSERT_NE(renderer_, nullptr) << SDL_GetError();
    surface_ = SDL_GetWindowSurface(window_);
    // The own blend is for this format only; on another the comparison would
    // set the renderer against itself.
    ASSERT_EQ(surface_->format->format, static_cast<Uint32>(SDL_PIXELFORMAT_RGB888));
  }
  // surface_ is not freed here because it belongs to the window.
  void TearDown() override {
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
  }

  // Every value of every channel, in differing combinations.
  void paintPattern() {
    // Worked example: at x=1, y=1 the red channel is 8, green is 6 and blue is 14. The top byte
    // stays 0.
    for (int y = 0; y < kHeight; ++y) {
      // Rows are reached through pitch, which may exceed kWidth times four bytes.
      auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface_->pixels) + y * surface_->pitch);
      for (int x = 0; x < kWidth; ++x)
        row[x] = static_cast<Uint32>((x * 7 + y) & 0xff) << 16 | static_cast<Uint32>((x + y * 5) & 0xff) << 8 |
                 static_cast<Uint32>((x * 3 + y * 11) & 0xff);
    }
  }
  // Copies row by row, dropping any pitch padding, into a dense buffer that compares with ==.
  std::vector<Uint32> pixels() {
    std::vector<Uint32> out(static_cast<std::size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(&out[static_cast<std::size_t>(y) * kWidth],
                  static_cast<Uint8*>(surface_->pixels) + y * surface_->pitch, kWidth * sizeof(Uint32));
    return out;
  }

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Surface* surface_ = nullptr;
};

TEST_P(LargeBlend, GivesTheSoftwareRenderersPixels) {
  const auto& c = GetParam();
  // The renderer gets the colour alpha already scaled by the view alpha and rounded. For example,
  // FadeStep gives lround(255*0.93)=lround(237.15)=237.
  const Uint8 a = static_cast<Uint8>(std::lround(c.a * c.alpha));

  // The pattern is repainted before each pass, so both blends start from identical pixels.
  paintPattern();
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer_, c.r, c.g, c.b, a);
  SDL_RenderFillRect(renderer_, &c.rect);
  // The flush makes the queued fill reach the surface before it is read back.
  SDL_RenderFlush(renderer_);
  const std::vector<Uint32> expected = pixels();

  paintPattern();
  const std::vector<Uint32> before = pixels();
  // The drawing context gets the unscaled colour and the view alpha separately, and must combine
  // them as the renderer's input did.
  host::UISDLDrawingContext canvas;
  canvas.setRenderer(renderer_);
  auto color = host::UIColor::colorWithRed(c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
  canvas.fillRect(host::CGRectMake(c.rect.x, c.rect.y, c.rect.w, c.rect.h), *color, c.alpha);
  SDL_RenderFlush(renderer_);
  const std::vector<Uint32> got = pixels();
  // Detaches the renderer before TearDown destroys it.
  canvas.setRenderer(nullptr);

  // Stops a case whose fill leaves the pattern unchanged, which would otherwise pass with no
  // comparison made.
  ASSERT_NE(expected, before) << "the fill changed nothing; the case shows nothing";
  std::size_t differing = 0, first = got.size();
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i] != expected[i] && differing++ == 0) first = i;
  // gtest builds the streamed message only on failure, when first is a real index; it is split
  // back into x and y through kWidth.
  EXPECT_EQ(differing, 0u) << "first at x=" << first % kWidth << " y=" << first / kWidth << ": " << std::hex
                           << got[first] << " where the renderer gives " << expected[first];
}

// OverTheEdges begins 50 pixels left of the surface, so part of the fill is clipped. NearlyClear
// scales to lround(255/255)=1, the smallest nonzero alpha.
INSTANTIATE_TEST_SUITE_P(
    Fills, LargeBlend,
    ::testing::Values(
        BlendCase{"HalfWhite", 255, 255, 255, 255, 0.5, {0, 0, kWidth, kHeight}},
        BlendCase{"FadeStep", 242, 242, 247, 255, 0.93, {0, 0, kWidth, kHeight}},
        BlendCase{"NearlyClear", 10, 200, 90, 255, 1.0 / 255, {0, 0, kWidth, kHeight}},
        BlendCase{"NearlyOpaque", 0, 122, 255, 254, 1.0, {0, 0, kWidth, kHeight}},
        BlendCase{"DimmingBlack", 0, 0, 0, 102, 1.0, {0, 0, kWidth, kHeight}},
        BlendCase{"OverTheEdges", 200, 30, 160, 255, 0.4, {-50, 40, kWidth, kHeight}},
        BlendCase{"SmallerThanLarge", 90, 90, 90, 255, 0.5, {10, 10, 20, 20}},
        // A script's negative padding: an area beyond what an int holds.
        BlendCase{"FarPastEveryEdge", 40, 160, 220, 255, 0.5, {-40000, -40000, 80000 + kWidth, 80000 + kHeight}}),
    [](const ::testing::TestParamInfo<BlendCase>& p) { return std::string(p.param.name); });

}  // namespace
