/*
 * Keeps a name-to-painter map and draws the pictures, so every pixmap is produced by QPainter code
 * at the size asked for. Get finds the painter registered under a name and calls it, or draws a
 * dashed grey frame when the name is unknown. DrawMainImage draws on a fixed 279 x 193 design
 * scaled to the target. It paints a floor shadow, then the cabinet, then the disc, so the disc
 * overlaps the cabinet.
 */
#include "frontends/qt/ImageProvider.h"

#include <QConicalGradient>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>

#include "app/Optreadwrite.h"

namespace qtfront {

// Registering here means Has is true for the main picture from construction on.
ImageProvider::ImageProvider() { Register(app::kMainImageName, DrawMainImage); }

void ImageProvider::Register(const std::string& name, Painter painter) {
  // A second Register under the same name replaces the earlier painter.
  painters_[name] = std::move(painter);
}

QPixmap ImageProvider::Get(const std::string& name, QSize size) const {
  // The empty-name check comes before the size check, so an empty name always gives a null pixmap.
  if (name.empty()) return {};
  // Any non-positive side selects the whole default, e.g. QSize(0, 50) becomes 279 x 193.
  // Registered painters and the placeholder both receive the corrected size.
  if (size.width() <= 0 || size.height() <= 0) size = QSize(279, 193);
  auto it = painters_.find(name);
  if (it != painters_.end()) return it->second(size);
  QPixmap pm(size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1, Qt::DashLine));
  // Shrinking by one keeps the 1-pixel frame on the last column and row; for 279 x 193 it runs
  // from 0,0 to 278,192.
  p.drawRect(pm.rect().adjusted(0, 0, -1, -1));
  return pm;
}

namespace {

// The cabinet of a library: a tall case with a window onto its slot columns,
// a small display and a picker carriage.
void DrawCabinet(QPainter& p, const QRectF& r) {
  QLinearGradient body(r.topLeft(), r.topRight());
  body.setColorAt(0.0, QColor(0x4a, 0x52, 0x5e));
  body.setColorAt(0.5, QColor(0x6b, 0x75, 0x82));
  body.setColorAt(1.0, QColor(0x3c, 0x43, 0x4d));
  p.setPen(QPen(QColor(0x22, 0x26, 0x2c), 1.5));
  p.setBrush(body);
  p.drawRoundedRect(r, 4, 4);

  // Top panel with a display and two status lamps.
  const QRectF top(r.left() + 6, r.top() + 6, r.width() - 12, r.height() * 0.14);
  p.setBrush(QColor(0x2b, 0x30, 0x37));
  p.drawRoundedRect(top, 2, 2);
  // With the main picture's cabinet (118 x 178) the top panel is 106 x 24.92, so the display is 53
  // wide and 16.92 high.
  const QRectF display(top.left() + 5, top.top() + 4, top.width() * 0.5, top.height() - 8);
  QLinearGradient lcd(display.topLeft(), display.bottomLeft());
  lcd.setColorAt(0, QColor(0x9c, 0xe0, 0xa8));
  lcd.setColorAt(1, QColor(0x5f, 0xa8, 0x6c));
  p.setBrush(lcd);
  p.setPen(Qt::NoPen);
  p.drawRect(display);
  p.setPen(QPen(QColor(0x1f, 0x4d, 0x27), 1));
  for (int i = 0; i < 4; ++i) {
    // Four dashes start a quarter of the inner width apart, each a sixth long: with 53 wide, 45
    // inner, steps of 11.25 and dashes of 7.5.
    const double x = display.left() + 4 + i * (display.width() - 8) / 4;
    p.drawLine(QPointF(x, display.center().y()), QPointF(x + (display.width() - 8) / 6, display.center().y()));
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x3d, 0xdc, 0x5a));
  p.drawEllipse(QPointF(top.right() - 18, top.center().y()), 3, 3);
  p.setBrush(QColor(0xf0, 0xb0, 0x30));
  p.drawEllipse(QPointF(top.right() - 8, top.center().y()), 3, 3);

  // The window onto the slots.
  const QRectF win(r.left() + 8, top.bottom() + 8, r.width() - 16, r.height() - top.height() - 30);
  QLinearGradient glass(win.topLeft(), win.bottomRight());
  glass.setColorAt(0, QColor(0x1d, 0x25, 0x30));
  glass.setColorAt(1, QColor(0x2e, 0x3a, 0x48));
  p.setBrush(glass);
  p.setPen(QPen(QColor(0x18, 0x1b, 0x20), 1));
  p.drawRect(win);

  // Two columns of slots, each holding a cartridge edge.
  const int rows = 9;
  // 18 is 4 + 10 + 4 of margin and gap, giving two 42-wide columns for a 102-wide window.
  const double colW = (win.width() - 18) / 2;
  // About 12.79 per row here; each slot is 3 shorter, leaving a dark seam.
  const double rowH = (win.height() - 8) / rows;
  for (int c = 0; c < 2; ++c) {
    const double x = win.left() + 4 + c * (colW + 10);
    for (int i = 0; i < rows; ++i) {
      const QRectF slot(x, win.top() + 4 + i * rowH, colW, rowH - 3);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x12, 0x16, 0x1b));
      p.drawRect(slot);
      // Exactly two of the 18 slots stay empty: row 3 of the left column (9 % 7 = 2) and row 6 of
      // the right one (23 % 7 = 2).
      if ((i * 3 + c * 5) % 7 != 2) {  // a few slots stay empty
        const QRectF cart = slot.adjusted(1.5, 1, -1.5, -1);
        QLinearGradient cg(cart.topLeft(), cart.bottomLeft());
        const bool label = (i + c) % 3 == 0;
        cg.setColorAt(0, label ? QColor(0xe8, 0xe2, 0xc8) : QColor(0x90, 0x9a, 0xa8));
        cg.setColorAt(1, label ? QColor(0xb8, 0xb0, 0x90) : QColor(0x5c, 0x66, 0x72));
        p.setBrush(cg);
        p.drawRect(cart);
        p.setPen(QPen(QColor(0x30, 0x30, 0x30), 0.6));
        for (int b = 0; b < 6; ++b) {  // barcode strokes
          // The offsets are not cumulative: strokes sit at 0, 2.6, 4.4, 7.8, 8.8 and 13 past left
          // + 3.
          const double bx = cart.left() + 3 + b * (b % 2 == 0 ? 2.2 : 2.6);
          p.drawLine(QPointF(bx, cart.top() + 1), QPointF(bx, cart.bottom() - 1));
        }
      }
    }
  }
  // The picker carriage between the columns.
  const double px = win.left() + 4 + colW + 1;
  p.setPen(QPen(QColor(0x9a, 0xa4, 0xb0), 1));
  p.drawLine(QPointF(px + 4, win.top() + 2), QPointF(px + 4, win.bottom() - 2));
  p.setBrush(QColor(0xd0, 0x60, 0x30));
  p.setPen(Qt::NoPen);
  // It sits 42 % of the way down and is one row high.
  p.drawRect(QRectF(px, win.top() + win.height() * 0.42, 8, rowH));

  // Import/export port at the bottom.
  const QRectF ie(r.left() + 10, win.bottom() + 6, r.width() * 0.4, 8);
  p.setBrush(QColor(0x22, 0x26, 0x2c));
  p.drawRoundedRect(ie, 2, 2);
  // Glass highlight.
  QLinearGradient sheen(win.topLeft(), win.topRight());
  sheen.setColorAt(0, QColor(255, 255, 255, 40));
  sheen.setColorAt(0.4, QColor(255, 255, 255, 0));
  p.setBrush(sheen);
  p.drawRect(win);
}

// An optical disc seen at a slight angle: a rainbow data surface with tracks,
// a clear clamping area and the centre hole.
void DrawDisc(QPainter& p, const QPointF& centre, double radius) {
  // save/restore undoes the translate, scale and composition changes for the caller's painter.
  p.save();
  p.translate(centre);
  // Squashing y to 92 % turns circles into ellipses, which gives the tilted look.
  p.scale(1.0, 0.92);

  // Shadow.
  QRadialGradient shadow(QPointF(6, 8), radius * 1.05);
  // Inside 85 % the shadow pads with alpha 70. The disc hides most of it, so only the offset rim
  // shows.
  shadow.setColorAt(0.85, QColor(0, 0, 0, 70));
  shadow.setColorAt(1.0, QColor(0, 0, 0, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(shadow);
  p.drawEllipse(QPointF(6, 8), radius * 1.05, radius * 1.05);

  // Data surface: a conical rainbow over silver.
  QConicalGradient rainbow(QPointF(0, 0), 30);
  const QColor stops[] = {QColor(0xd8, 0xdc, 0xe4), QColor(0xf2, 0xb8, 0xd8), QColor(0xb0, 0xd0, 0xf8),
                          QColor(0xc8, 0xf4, 0xc8), QColor(0xf8, 0xf0, 0xb0), QColor(0xd8, 0xdc, 0xe4),
                          QColor(0xe8, 0xb8, 0xf0), QColor(0xa8, 0xe0, 0xf0), QColor(0xd8, 0xdc, 0xe4)};
  const int n = static_cast<int>(std::size(stops));
  // Nine stops fall at i/8; the first and last are both silver, so the seam at 30 degrees does not
  // show.
  for (int i = 0; i < n; ++i) rainbow.setColorAt(static_cast<double>(i) / (n - 1), stops[i]);
  p.setBrush(rainbow);
  p.setPen(QPen(QColor(0x70, 0x78, 0x88), 1.2));
  p.drawEllipse(QPointF(0, 0), radius, radius);

  // Tracks.
  p.setBrush(Qt::NoBrush);
  // Accumulating 0.045 from 0.40 gives 13 rings, the last near 0.94 of the radius.
  for (double t = 0.40; t < 0.97; t += 0.045) {
    p.setPen(QPen(QColor(255, 255, 255, 38), 0.8));
    p.drawEllipse(QPointF(0, 0), radius * t, radius * t);
  }
  // Clamping area and hub.
  p.setPen(QPen(QColor(0x9a, 0xa2, 0xb0), 1));
  p.setBrush(QColor(0xee, 0xf1, 0xf5, 230));
  p.drawEllipse(QPointF(0, 0), radius * 0.36, radius * 0.36);
  p.setBrush(QColor(0xc4, 0xca, 0xd4));
  p.drawEllipse(QPointF(0, 0), radius * 0.24, radius * 0.24);
  // Centre hole shows the background.
  p.setCompositionMode(QPainter::CompositionMode_Clear);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(0, 0), radius * 0.11, radius * 0.11);
  // SourceOver must be back before the outline, or the outline would erase too.
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  p.setPen(QPen(QColor(0x70, 0x78, 0x88), 1));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QPointF(0, 0), radius * 0.11, radius * 0.11);

  // Light reflection.
  QPainterPath glint;
  glint.moveTo(0, 0);
  // A 28-degree wedge from the centre, starting at 100 degrees and running counter-clockwise.
  glint.arcTo(QRectF(-radius, -radius, 2 * radius, 2 * radius), 100, 28);
  glint.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 90));
  p.drawPath(glint);
  p.restore();
}

}  // namespace

QPixmap DrawMainImage(QSize size) {
  // Same fallback as Get, for callers that use this function directly.
  if (size.width() <= 0 || size.height() <= 0) size = QSize(279, 193);
  QPixmap pm(size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const double w = size.width();
  const double h = size.height();
  // Everything is drawn on a 279 x 193 design and scaled.
  p.scale(w / 279.0, h / 193.0);

  // Floor shadow.
  QRadialGradient floor(QPointF(150, 182), 130);
  floor.setColorAt(0, QColor(0, 0, 0, 60));
  floor.setColorAt(1, QColor(0, 0, 0, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(floor);
  p.drawEllipse(QPointF(150, 182), 130, 10);

  DrawCabinet(p, QRectF(140, 6, 118, 178));
  // The disc reaches from x 14 to 162, so it covers the cabinet's left edge at 140.
  DrawDisc(p, QPointF(88, 104), 74);
  return pm;
}

}  // namespace qtfront
