#pragma once
// Reads back the filled rectangles of a PDF page written by Qt's PDF engine, in the
// painter's device dots.

#include <QByteArray>
#include <QImage>
#include <QRect>

#include <vector>

struct PdfFills {
    std::vector<QRect> rects;   // every "x y w h re" followed by a fill, as written
    bool wholeDots = true;      // every number of every rectangle is a whole number
};

// The rectangles of every content stream of the document (Flate-compressed or plain).
PdfFills FilledRectangles(const QByteArray& pdf);

// The rectangles painted black on a white image just large enough for them, moved so that
// their bounding box starts at (margin, margin).
QImage PaintRectangles(const std::vector<QRect>& rects, int margin);

// The part of the image holding its dark pixels (below mid grey), with margin white dots
// around: the same framing as PaintRectangles, for comparing dots by position.
QImage CropToInk(const QImage& image, int margin);
