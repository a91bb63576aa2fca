#pragma once
// The page's bubbles block by block, and where each block's printed bubbles
// lie about its boxes once the page is placed. A template drawn on another
// scanner's page may sit a few pixels off this scanner's print in one block
// and not in the others: that is no scale, and such a block is read where its
// bubbles are.

#include "templatemodel.h"

#include <QRect>
#include <QString>
#include <QVector>
#include <opencv2/core.hpp>

#include <functional>

// Bubbles laid out together, as the readers lay them out.
struct BubbleBlock {
    enum Kind { Question, OptionalQuestion, OptionalGroup, AbsentMark, Code };
    Kind kind = Question;
    int index = 0;           // in the model's list of that kind
    QVector<QRect> boxes;    // relative to the page origin
    QRect area;              // what its reader reads, relative to the page origin
    int piece = -1;          // options placed one by one: its question number
};

// Every bubble block of page `pageId`: questions, optional questions, optional
// groups, the absent mark and the code grid, in that order.
QVector<BubbleBlock> bubbleBlocks(const TemplateModel &model, int pageId);

// A block whose printed bubbles sit off its boxes.
struct BlockShift {
    BubbleBlock::Kind kind = BubbleBlock::Question;
    int index = 0;
    cv::Point shift;         // page pixels, where the bubbles lie from the boxes
};

struct BlockPlacement {
    QVector<BlockShift> moved;   // read where their bubbles lie
    QStringList notes;           // one log line per block moved
    QString failure;             // a block that cannot be read where it is; empty otherwise
};

// Looks for each block's printed bubbles about its boxes on `page`, placed at
// `origin` with the sections of `sections` (already at the page's scale). A
// block where more than half of its bubbles sit off by one shift, beyond
// what a bubble may lie off (a quarter of its size) yet well within half the
// pitch to the next bubble, is moved there; one that would need more is
// refused, naming it. A block whose bubbles cannot be told apart from the
// print about them (too few found, or found scattered) is left where it is.
// `drawn`, on a page drawn only where it is looked at, draws a rectangle of
// it first (false where it cannot).
BlockPlacement placeBlocks(const cv::Mat &page, cv::Point origin, const TemplateModel &sections, int pageId,
                           const std::function<bool(const cv::Rect &)> &drawn = {});

// `sections` with the blocks of `placement` moved by their shifts.
void moveBlocks(TemplateModel &sections, const BlockPlacement &placement);
