#include "ui/TilePainter.h"

#include <QPainter>
#include <QStringList>
#include <algorithm>

#include "ui/LevelMeter.h"

namespace velloran::ui {

namespace {

constexpr int kTextGap = 4;  // between the end of a text and the left meter

QColor TextColour(TileColour colour, bool focused) {
  switch (colour) {
    case TileColour::tcRed:
      return QColor(255, 0, 0);
    case TileColour::tcGrey:
      return focused ? QColor(255, 255, 255) : QColor(128, 128, 128);
    case TileColour::tcGreen:
      return focused ? QColor(160, 255, 160) : QColor(0, 140, 0);
    case TileColour::tcBlack:
      break;
  }
  return focused ? QColor(255, 255, 255) : QColor(0, 0, 0);
}

}  // namespace

QRect LeftMeterRect(const QRect& content, int levelHeight) {
  const int r = content.left() + content.width();
  return QRect(r - 39, content.top() + 4, 16, levelHeight);
}

QRect RightMeterRect(const QRect& content, int levelHeight) {
  const int r = content.left() + content.width();
  return QRect(r - 24, content.top() + 4, 16, levelHeight);
}

int TileTextRight(const QRect& content, int levelHeight) {
  return LeftMeterRect(content, levelHeight).left() - kTextGap;
}

QString TileToolTip(const TileComposition& tile) {
  QStringList lines;
  for (const TileText& text : tile.texts) {
    if (!text.text.empty()) {
      lines << QString::fromStdString(text.text);
    }
  }
  return lines.join(QLatin1Char('\n'));
}

void PaintTile(QPainter& painter, const QRect& content, const TileComposition& tile, bool focused,
               const QFont& gridFont, const TileImages& images, const TileMeters& meters) {
  painter.save();
  painter.setClipRect(content);
  for (const TileText& text : tile.texts) {
    QFont font = gridFont;
    font.setPointSize(text.pointSize);
    font.setBold(text.bold);
    painter.setFont(font);
    painter.setPen(TextColour(text.colour, focused));
    // The point is the text's top-left corner. A text ends before the level meters: one that
    // does not fit (a long error or input name, in a wide font) is cut with "…" there, and
    // the tile's tooltip holds it whole.
    const int left = content.left() + text.x;
    const int width = std::max(0, TileTextRight(content, meters.height) - left);
    const QRect box(left, content.top() + text.y, width, 200);
    const QString elided =
        painter.fontMetrics().elidedText(QString::fromStdString(text.text), Qt::ElideRight, width);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, elided);
  }

  const QImage* image = &images.error;
  if (tile.status == TileStatus::tsOK) {
    image = &images.ok;
  } else if (tile.status == TileStatus::tsDisabled) {
    image = &images.disabled;
  }
  if (!image->isNull()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRect(content.left() + 2, content.top() + 12, 48, 48), *image);
  }

  DrawLevelMeter(painter, LeftMeterRect(content, meters.height), meters.nominal, meters.left);
  DrawLevelMeter(painter, RightMeterRect(content, meters.height), meters.nominal, meters.right);
  painter.restore();
}

}  // namespace velloran::ui
