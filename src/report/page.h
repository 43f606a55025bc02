#pragma once
// Device-independent description of a prepared report: pages of positioned
// texts, lines, rectangles, images and module bitmaps (QR code, bar code).
// All coordinates are millimetres from the top-left corner of the sheet.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace nordel::report {

enum class THAlign { Left, Center, Right };
enum class TVAlign { Top, Center, Bottom };

struct TTextItem {
    double x = 0, y = 0, w = 0, h = 0;
    std::vector<std::string> lines;  // already broken to fit w
    std::string font = "Liberation Sans";
    double size = 8;                 // points
    double lineHeight = 0;           // millimetres between baselines
    bool bold = false, italic = false;
    THAlign align = THAlign::Left;
    TVAlign valign = TVAlign::Top;
    double rotate = 0;               // degrees, counter-clockwise, around the box centre
    uint32_t color = 0x000000;
};

struct TRectItem {
    double x = 0, y = 0, w = 0, h = 0;
    double lineWidth = 0.2;          // 0 = no outline
    bool filled = false;
    uint32_t fill = 0x000000;
    double radius = 0;
};

struct TLineItem {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    double width = 0.2;
};

// Encoded image file (PNG, JPEG, BMP...), scaled to fit the box keeping its ratio.
struct TImageItem {
    double x = 0, y = 0, w = 0, h = 0;
    std::string data;
};

// Dark/light modules drawn as exact rectangles; a linear bar code has one row.
struct TModulesItem {
    double x = 0, y = 0, w = 0, h = 0;
    int cols = 0, rows = 0;
    std::vector<uint8_t> modules;  // rows * cols, 1 = dark
    bool dark(int r, int c) const { return modules[size_t(r) * size_t(cols) + size_t(c)] != 0; }
};

using TPageItem = std::variant<TTextItem, TRectItem, TLineItem, TImageItem, TModulesItem>;

struct TPage {
    double width = 210, height = 297;
    std::vector<TPageItem> items;
};

// Document properties written into the PDF.
struct TPdfInfo {
    std::string title, subject, keywords, author, creator, producer;
};

struct TReportDocument {
    std::vector<TPage> pages;
    TPdfInfo info;
    int copies = 1;
};

}  // namespace nordel::report
