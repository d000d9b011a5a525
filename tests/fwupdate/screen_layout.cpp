#include "screen_layout.h"

#include "resources.h"

#include <algorithm>
#include <cstdio>

namespace screenlayout {

namespace {

Image image_of(const gr_surface *s)
{
	Image img;
	img.width = int(s->width);
	img.height = int(s->height);
	img.channels = s->pixel_bytes == 1 ? 1 : 3;
	for (uint32_t y = 0; y < s->height; ++y)
		for (uint32_t x = 0; x < s->width; ++x) {
			const uint8_t *p = s->data + size_t(y) * s->row_bytes + size_t(x) * s->pixel_bytes;
			img.pixels.insert(img.pixels.end(), p, p + img.channels);
		}
	return img;
}

// The progress view: the icon centred (no caption, no step row below it);
// the bar's top on the fixed row 270, the bar and the room for six glyphs of
// percentage after it (600 + 6 x 12 = 672 pixels) centred together, so the
// bar starts (W - 672) / 2 in, rounded towards zero; the percentage right
// after the bar, centred on its 24 rows: 270 + (24 - 20) / 2 = 272. The
// band cleared under the bar and the percentage is those 672 pixels by the
// bar's 24 rows, which hold the text's 20.
struct SizedLayout {
	int width, height;
	Layout layout;
};
const SizedLayout kLayouts[] = {
	// Icon (1920 - 160) / 2 = 880, (1080 - 160) / 2 = 460; bar (1920 - 672)
	// / 2 = 624; text 624 + 600 = 1224.
	{1920, 1080, {{880, 460, 160, 160}, {624, 270, 600, 24}, {624, 270, 672, 24}, 1224, 272}},
	// Icon (640 - 160) / 2 = 240, (480 - 160) / 2 = 160: its rows 110 to 133
	// lie under the band. Bar (640 - 672) / 2 = -16: its first 16 columns
	// are left of the plane. Text -16 + 600 = 584.
	{640, 480, {{240, 160, 160, 160}, {-16, 270, 600, 24}, {-16, 270, 672, 24}, 584, 272}},
};

// Full-screen messages, bold, 12 pixels a glyph: the text's middle on the
// screen's middle column, x = W / 2 - 12 x length / 2, and its top a glyph
// height (20) above the middle row: 540 - 20 = 520 on 1080 rows, 240 - 20 =
// 220 on 480.
struct PlacedMessage {
	int width, height;
	const char *text;
	int x, y;
};
const PlacedMessage kMessages[] = {
	{1920, 1080, "Update finished! Reboot system!", 774, 520}, // 31 glyphs, 372 pixels: 960 - 186
	{1920, 1080, "ERROR: Update image failed!", 798, 520},     // 27, 324: 960 - 162
	{640, 480, "Update finished! Reboot system!", 134, 220},   // 320 - 186
	{640, 480, "ERROR: Update image failed!", 158, 220},       // 320 - 162
	{640, 480, "ERROR: System error!", 200, 220},              // 20, 240: 320 - 120
	{640, 480, "ERROR: Read image failed!", 170, 220},         // 25, 300: 320 - 150
	{640, 480, "ERROR: Set boot part failed!", 152, 220},      // 28, 336: 320 - 168
};

} // namespace

std::string load_art(const std::string &dir, Art &art)
{
	res_test_set_dir(dir.c_str());
	std::string missing;
	int count = 0;
	gr_surface **frames = nullptr;
	if (res_load_frames("icon_installing", &count, &frames) == 0) {
		for (int i = 0; i < count; ++i)
			art.icon_frames.push_back(image_of(frames[i]));
		res_free_frames(frames, count);
	} else {
		missing += " icon_installing";
	}
	struct {
		const char *name;
		Image *out;
		bool alpha_map;
	} const images[] = {
		{"progress_empty", &art.bar_empty, false},
		{"progress_fill", &art.bar_fill, false},
		{"font", &art.font, true},
	};
	for (const auto &i : images) {
		gr_surface *s = nullptr;
		if ((i.alpha_map ? res_load_alpha_map(i.name, &s) : res_load_image(i.name, &s)) == 0) {
			*i.out = image_of(s);
			res_free_surface(s);
		} else {
			missing += std::string(" ") + i.name;
		}
	}
	res_test_set_dir(nullptr);
	art.glyph_width = art.font.width / 96;
	art.glyph_height = art.font.height / 2;
	if (!missing.empty())
		return "missing art:" + missing;
	// The layouts of this file hold for this art only: frames of the
	// installing icon of 160 x 160, bars of 600 x 24, glyphs of 12 x 20.
	const Image &icon = art.icon_frames.at(0);
	if (icon.width != 160 || icon.height != 160 || art.bar_empty.width != 600 || art.bar_empty.height != 24 ||
	    art.bar_fill.width != 600 || art.bar_fill.height != 24 || art.glyph_width != 12 || art.glyph_height != 20)
		return "art of other sizes than the layouts were worked out for";
	return "";
}

const Layout *progress_layout(int width, int height)
{
	for (const auto &s : kLayouts)
		if (s.width == width && s.height == height)
			return &s.layout;
	return nullptr;
}

Frame Frame::from_bgra(const uint8_t *pixels, int w, int h, size_t row_bytes)
{
	Frame f(w, h);
	for (int y = 0; y < h; ++y)
		for (int x = 0; x < w; ++x) {
			const uint8_t *p = pixels + size_t(y) * row_bytes + size_t(x) * 4;
			uint8_t *q = f.at(x, y);
			q[0] = p[0];
			q[1] = p[1];
			q[2] = p[2];
		}
	return f;
}

void Frame::put(const Image &img, int sx, int w, int x, int y)
{
	for (int row = 0; row < img.height; ++row)
		for (int col = 0; col < w; ++col) {
			const int fx = x + col, fy = y + row;
			if (fx < 0 || fy < 0 || fx >= width || fy >= height)
				continue;
			const uint8_t *p = img.at(sx + col, row);
			uint8_t *q = at(fx, fy);
			q[0] = p[2];
			q[1] = p[1];
			q[2] = p[0];
		}
}

void Frame::text(const Art &art, int x, int y, const std::string &s, bool bold, uint32_t rgb)
{
	const int gw = art.glyph_width, gh = art.glyph_height;
	const unsigned colour[3] = {rgb & 0xff, (rgb >> 8) & 0xff, rgb >> 16}; // blue, green, red
	for (size_t i = 0; i < s.size(); ++i) {
		const int index = int(static_cast<unsigned char>(s[i])) - 32;
		if (index < 0 || index >= 96)
			continue; // no glyph: the place stays black
		for (int row = 0; row < gh; ++row)
			for (int col = 0; col < gw; ++col) {
				const int fx = x + int(i) * gw + col, fy = y + row;
				if (fx < 0 || fy < 0 || fx >= width || fy >= height)
					continue;
				// Coverage c of the colour over black: c / 255 of each part.
				const unsigned c = *art.font.at(index * gw + col, row + (bold ? gh : 0));
				uint8_t *q = at(fx, fy);
				for (int k = 0; k < 3; ++k)
					q[k] = uint8_t(colour[k] * c / 255);
			}
	}
}

Frame progress_frame(int width, int height, const Art &art, size_t icon_frame, int filled, int percent)
{
	const Layout *l = progress_layout(width, height);
	if (!l)
		return {};
	Frame f(width, height);
	f.put(art.icon_frames.at(icon_frame), 0, l->icon.w, l->icon.x, l->icon.y);
	// The bar and the room for the percentage lie over the icon where they
	// meet it (on small planes).
	const Rect &band = l->band;
	for (int y = std::max(band.y, 0); y < std::min(band.y + band.h, height); ++y)
		for (int x = std::max(band.x, 0); x < std::min(band.x + band.w, width); ++x)
			std::fill(f.at(x, y), f.at(x, y) + 3, 0);
	const int w = l->bar.w;
	f.put(art.bar_fill, 0, filled, l->bar.x, l->bar.y);
	// The empty part is laid from the end of the filled one on, unless only
	// the last column is left (it then stays black).
	if (filled < w - 1)
		f.put(art.bar_empty, filled, w - filled, l->bar.x + filled, l->bar.y);
	f.text(art, l->text_x, l->text_y, " " + std::to_string(percent) + "%", false, 0xffffff);
	return f;
}

Frame message_frame(int width, int height, const Art &art, uint32_t rgb, const std::string &text)
{
	for (const auto &m : kMessages)
		if (m.width == width && m.height == height && m.text == text) {
			Frame f(width, height);
			f.text(art, m.x, m.y, text, true, rgb);
			return f;
		}
	return {};
}

std::string compare(const Frame &expected, const Frame &actual)
{
	if (expected.bgr.empty())
		return "no expected frame worked out for " + std::to_string(actual.width) + "x" +
		       std::to_string(actual.height) + " (see screen_layout.cpp)";
	if (expected.width != actual.width || expected.height != actual.height)
		return "frame is " + std::to_string(actual.width) + "x" + std::to_string(actual.height) + ", not " +
		       std::to_string(expected.width) + "x" + std::to_string(expected.height);
	size_t wrong = 0;
	std::string first;
	for (int y = 0; y < expected.height; ++y)
		for (int x = 0; x < expected.width; ++x) {
			const uint8_t *e = expected.at(x, y), *a = actual.at(x, y);
			if (e[0] == a[0] && e[1] == a[1] && e[2] == a[2])
				continue;
			if (wrong++ == 0) {
				char buf[160];
				snprintf(buf, sizeof(buf), "first at (%d, %d): blue/green/red %u/%u/%u, expected %u/%u/%u", x,
					 y, a[0], a[1], a[2], e[0], e[1], e[2]);
				first = buf;
			}
		}
	return wrong ? std::to_string(wrong) + " pixels differ; " + first : "";
}

int shown_icon_frame(const Frame &frame, const Art &art)
{
	const Layout *l = progress_layout(frame.width, frame.height);
	if (!l)
		return -1;
	const Rect &band = l->band;
	auto visible = [&](int x, int y) {
		return x >= 0 && y >= 0 && x < frame.width && y < frame.height &&
		       !(y >= band.y && y < band.y + band.h && x >= band.x && x < band.x + band.w);
	};
	for (size_t i = 0; i < art.icon_frames.size(); ++i) {
		bool same = true;
		for (int y = 0; same && y < l->icon.h; ++y)
			for (int x = 0; same && x < l->icon.w; ++x) {
				if (!visible(l->icon.x + x, l->icon.y + y))
					continue;
				const uint8_t *p = art.icon_frames[i].at(x, y);
				const uint8_t *q = frame.at(l->icon.x + x, l->icon.y + y);
				same = q[0] == p[2] && q[1] == p[1] && q[2] == p[0];
			}
		if (same)
			return int(i);
	}
	return -1;
}

int shown_bar_length(const Frame &frame, const Art &art)
{
	const Layout *l = progress_layout(frame.width, frame.height);
	if (!l)
		return -1;
	const int y = l->bar.y + l->bar.h / 2;
	int length = -1;
	for (int col = 0; col < l->bar.w && y < frame.height; ++col) {
		const int x = l->bar.x + col;
		if (x < 0 || x >= frame.width)
			continue;
		const uint8_t *p = frame.at(x, y);
		auto is = [&](const Image &img) {
			const uint8_t *q = img.at(col, l->bar.h / 2);
			return p[0] == q[2] && p[1] == q[1] && p[2] == q[0];
		};
		if (is(art.bar_fill) && !is(art.bar_empty))
			length = col + 1;
		else if (is(art.bar_empty))
			return std::max(length, 0);
		else
			return length;
	}
	return length;
}

} // namespace screenlayout
