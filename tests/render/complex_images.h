// Whole pictures for the complex scalers' tests: crafted source frames, the renderer's
// output of a frame sequence, and the reference model (scaler_model.py) run over a batch of
// frames.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace complex_images {

// A frame of pixel values (one uint32_t per pixel, whatever the depth).
struct Image {
	uint32_t width = 0, height = 0;
	std::vector<uint32_t> pixels;
	uint32_t& at(uint32_t x, uint32_t y) { return pixels[size_t(y) * width + x]; }
	uint32_t at(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
	bool operator==(const Image& o) const { return width == o.width && height == o.height && pixels == o.pixels; }
};

// 0x00RRGGBB pictures: sprites, one-pixel diagonals, checkerboards, gradients, text-like
// strokes and single pixels at every column position mod 16 (seed varies the layout).
Image Picture(uint32_t width, uint32_t height, uint32_t seed);
// An RGB picture as stored values of a depth (15, 16, 32).
Image ToDepth(const Image& rgb, int depth);

struct Scaler {
	const char* word; // the scaler word of section render, also the model's name
	int32_t op, size;
};
extern const Scaler kComplexScalers[7];

// Draws the frames in order on a fresh renderer (source depth src, output depth out, an
// output in RAM, hardware surface or not) and returns the output after each frame.
// Fails the current test when a frame's line counts do not add up.
std::vector<Image> Draw(const Scaler& scaler, int src, int out, bool hardware, const std::vector<Image>& frames,
                        bool aspect = false, double ratio = 1.0);

// Draws the frames one over the other and checks each against a fresh drawing of it and
// against reference(i) (the model's image of frame i; null fails).
void CheckIncremental(const Scaler& scaler, int depth, bool hardware, const std::vector<Image>& frames,
                      const std::function<const Image*(size_t)>& reference);

// One frame for the model: scaled by `scaler` at `depth`.
struct ModelJob {
	std::string scaler;
	int depth;
	Image source;
	Image result; // filled by RunModel
};
// Runs a model (a script below the source tree) over every job in one process; false (with
// a message) when it fails.
bool RunModel(std::vector<ModelJob>& jobs, std::string& error,
              const std::string& script = "tests/render/scaler_model.py");

// Differences between two images, with the first one described.
size_t Differences(const Image& a, const Image& b, std::string& first);

} // namespace complex_images
