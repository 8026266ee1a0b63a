// Draws the window's artwork: the hose, nozzle, drop target and stop pictures and the
// two nozzle cursors, as the PNG files beside this source. Not part of the build; to
// redraw them, build it against Qt Gui and run it with this folder as argument:
//   g++ -std=c++20 -fPIC draw_artwork.cpp $(pkg-config --cflags --libs Qt6Gui) -o draw_artwork
//   QT_QPA_PLATFORM=offscreen ./draw_artwork .
// The pictures are drawn at 4 times their size in the panel's own coordinates, so that they
// stay sharp as the window grows (each panel scales them down to its size); the cursors
// at their size. An optional second argument multiplies that, with an @Nx suffix, for a
// close look.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

// Paints six small pictures with QPainter and writes each as a PNG into the folder named on the
// command line. Each drawing function takes one whole-number scale, gets a cleared image and a
// painter enlarged by that scale, and then works in the picture's own units, so its coordinates
// hold for every output size. Shapes go down back to front, and later ones cover the joints and
// open ends of earlier ones, so the order of the calls is part of the drawing. Pen, brush and font
// stay set on the painter from step to step, and several steps rely on what an earlier one left
// there.
static QImage Canvas(int w, int h, int scale) {
  QImage img(w * scale, h * scale, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

// Must run before the first shape: the scale it sets turns the picture's units into pixels. At
// scale 4 a line to (12, 46) ends at pixel (48, 184), and pen widths and text grow by the same
// factor.
static void Begin(QPainter& p, int scale) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.scale(scale, scale);
}

// A horizontal metal shading between two x positions, light at about a third of the way across.
// Callers pass the left and right edges of the part they fill; outside that span the end colours
// simply continue.
static QLinearGradient Chrome(qreal x0, qreal x1) {
  QLinearGradient g(x0, 0, x1, 0);
  g.setColorAt(0.0, QColor(0x6b, 0x73, 0x80));
  g.setColorAt(0.35, QColor(0xf4, 0xf7, 0xfb));
  g.setColorAt(0.6, QColor(0xb8, 0xc0, 0xcc));
  g.setColorAt(1.0, QColor(0x55, 0x5d, 0x6a));
  return g;
}

// Hose and holster boot, 24 x 65.
static QImage Hose(int s) {
  QImage img = Canvas(24, 65, s);
  QPainter p(&img);
  Begin(p, s);
  // Rubber hose hanging from the boot in a lazy curve.
  QPainterPath hose;
  // The path ends at y = 66, one unit below the 65-unit canvas, so the image edge cuts it and the
  // hose seems to run on. Its upper end at y = 12 disappears under the boot, which reaches down to
  // 14.5 and is therefore painted afterwards.
  hose.moveTo(12, 12);
  hose.cubicTo(20, 26, 19, 38, 12, 46);
  hose.cubicTo(6, 53, 8, 60, 12, 66);
  // The same curve is stroked three times. The 5-wide rubber over the 7.5-wide black leaves a dark
  // rim of 1.25 on either side, and the thin light stroke, moved 1.3 to the left, makes the tube
  // look round.
  p.setPen(QPen(QColor(0x0b, 0x0b, 0x0e), 7.5, Qt::SolidLine, Qt::FlatCap));
  p.drawPath(hose);
  p.setPen(QPen(QColor(0x2a, 0x2c, 0x33), 5, Qt::SolidLine, Qt::FlatCap));
  p.drawPath(hose);
  p.setPen(QPen(QColor(0x7a, 0x80, 0x8c, 200), 1.2, Qt::SolidLine, Qt::FlatCap));
  p.drawPath(hose.translated(-1.3, 0));
  // Boot.
  QPainterPath boot;
  boot.addRoundedRect(QRectF(1.5, 0.5, 21, 14), 3.5, 3.5);
  p.setPen(QPen(QColor(0x22, 0x26, 0x30), 1));
  p.setBrush(Chrome(1.5, 22.5));
  p.drawPath(boot);
  QLinearGradient slot(0, 3, 0, 12);
  slot.setColorAt(0, QColor(0x05, 0x05, 0x08));
  slot.setColorAt(1, QColor(0x30, 0x33, 0x3c));
  p.setPen(Qt::NoPen);
  p.setBrush(slot);
  // The slot is centred on x = 12. The panel places the nozzle 2.4 to the right of the hose, with
  // both pictures enlarged 1.2 times, which is 2 units here; the spout's centre at x = 10 in the
  // nozzle picture therefore meets the slot. Move one only together with the other.
  p.drawRoundedRect(QRectF(7, 3, 10, 8.5), 2.5, 2.5);
  p.setPen(QPen(QColor(255, 255, 255, 150), 0.8));
  p.drawLine(QPointF(4, 1.6), QPointF(20, 1.6));
  return img;
}

// Nozzle, 20 x 60: spout up in the boot, grip below, hose swivel at the bottom.
static QImage Nozzle(int s) {
  QImage img = Canvas(20, 60, s);
  QPainter p(&img);
  Begin(p, s);
  const QColor outline(0x1a, 0x1d, 0x24);
  // Hose stub.
  p.setPen(QPen(QColor(0x0b, 0x0b, 0x0e), 7.5, Qt::SolidLine, Qt::FlatCap));
  // Runs past the 60-unit canvas so that the stub is cut off by the edge. The upper end at y = 50
  // is hidden later by the swivel, which spans 48.5 to 53.
  p.drawLine(QPointF(9, 50), QPointF(9, 61));
  p.setPen(QPen(QColor(0x2a, 0x2c, 0x33), 5, Qt::SolidLine, Qt::FlatCap));
  p.drawLine(QPointF(9, 50), QPointF(9, 61));
  p.setPen(QPen(QColor(0x7a, 0x80, 0x8c, 200), 1.2));
  p.drawLine(QPointF(7.6, 51), QPointF(7.6, 60));
  // Spout.
  p.setPen(QPen(outline, 0.8));
  p.setBrush(Chrome(7.5, 12.5));
  p.drawRoundedRect(QRectF(7.5, 0.5, 5, 15), 1.5, 1.5);
  p.setBrush(QColor(0x20, 0x22, 0x28));
  p.drawRect(QRectF(7.2, 9.5, 5.6, 1.6));
  // Trigger guard: a chrome wire loop on the right.
  QPainterPath guard;
  guard.moveTo(14, 19);
  guard.cubicTo(19.5, 21, 19.5, 42, 14.5, 46);
  // The brush still holds the dark colour of the band on the spout; without clearing it, drawPath
  // would fill the area enclosed by this open curve.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(outline, 2.6, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(guard);
  p.setPen(QPen(QColor(0xd8, 0xde, 0xe6), 1.4, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(guard);
  // Trigger lever.
  QPainterPath lever;
  lever.moveTo(13.5, 22);
  lever.lineTo(16.2, 25);
  lever.lineTo(15.8, 39);
  lever.lineTo(13.5, 41);
  lever.closeSubpath();
  p.setPen(QPen(outline, 0.7));
  p.setBrush(QColor(0x3b, 0x40, 0x4a));
  p.drawPath(lever);
  // Head.
  p.setPen(QPen(outline, 0.9));
  p.setBrush(Chrome(3, 16));
  // Painted after the spout, guard and lever because it covers their upper ends: the spout stops
  // at y = 15.5 and the guard starts at y = 19, both inside the head's 13 to 23.
  p.drawRoundedRect(QRectF(3, 13, 12.5, 10), 3, 3);
  // Grip: rubber with a yellow collar.
  QLinearGradient grip(3.5, 0, 14, 0);
  grip.setColorAt(0, QColor(0x14, 0x16, 0x1b));
  grip.setColorAt(0.4, QColor(0x4a, 0x50, 0x5c));
  grip.setColorAt(1, QColor(0x10, 0x12, 0x16));
  p.setBrush(grip);
  p.drawRoundedRect(QRectF(3.5, 22, 10, 28), 3.5, 3.5);
  p.setPen(QPen(QColor(0, 0, 0, 150), 0.8));
  // Six grooves, at y = 28, 31.5, 35, 38.5, 42 and 45.5; the next would be 49, beyond the limit.
  // The step of 3.5 is exact in binary, so rounding cannot add or lose one.
  for (qreal y = 28; y < 47; y += 3.5) p.drawLine(QPointF(5, y), QPointF(12, y));
  QLinearGradient collar(3, 0, 14.5, 0);
  collar.setColorAt(0, QColor(0xb5, 0x7d, 0x00));
  collar.setColorAt(0.4, QColor(0xff, 0xd8, 0x3a));
  collar.setColorAt(1, QColor(0xa0, 0x6a, 0x00));
  p.setPen(QPen(outline, 0.7));
  p.setBrush(collar);
  // Hides the seam between the head, which ends at y = 23, and the grip, which starts at y = 22.
  p.drawRoundedRect(QRectF(3, 21.5, 11, 4), 1.2, 1.2);
  // Swivel.
  p.setBrush(Chrome(4.5, 13.5));
  p.drawRoundedRect(QRectF(4.5, 48.5, 9, 4.5), 1.2, 1.2);
  return img;
}

// The size is in points and is enlarged by the painter's scale like everything else. If the named
// family is not installed, Qt substitutes another, and the text may then come out wider or
// narrower in its box.
static QFont Font(qreal pt, int weight) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPointSizeF(pt);
  f.setWeight(static_cast<QFont::Weight>(weight));
  return f;
}

// Drop target, 96 x 49: a fuel filler under a dashed frame.
static QImage Drop(int s) {
  QImage img = Canvas(96, 49, s);
  QPainter p(&img);
  Begin(p, s);
  const QRectF frame(1.5, 1.5, 93, 46);
  p.setPen(Qt::NoPen);
  QLinearGradient fill(0, 0, 0, 49);
  fill.setColorAt(0, QColor(255, 255, 255, 46));
  fill.setColorAt(1, QColor(255, 255, 255, 14));
  p.setBrush(fill);
  p.drawRoundedRect(frame, 8, 8);
  QPen dash(QColor(0xcf, 0xe3, 0xff, 210), 1.4);
  // Dash lengths count in pen widths: with a pen of 1.4 this gives dashes of 5.6 and gaps of 4.2
  // units.
  dash.setDashPattern({4, 3});
  p.setPen(dash);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(frame, 8, 8);
  // Filler neck.
  const QPointF c(24, 24.5);
  QRadialGradient ring(c, 15);
  ring.setColorAt(0.0, QColor(0xf6, 0xf8, 0xfb));
  ring.setColorAt(0.75, QColor(0xb4, 0xbd, 0xca));
  ring.setColorAt(1.0, QColor(0x5a, 0x63, 0x70));
  p.setPen(QPen(QColor(0x10, 0x18, 0x30), 1));
  p.setBrush(ring);
  p.drawEllipse(c, 14.5, 14.5);
  // The gradient's centre sits up and to the left of the hole's, which gives the opening depth.
  // Where the ellipse reaches beyond the gradient's radius of 10, the last colour carries on.
  QRadialGradient hole(c + QPointF(-2, -2), 10);
  hole.setColorAt(0, QColor(0x3a, 0x3f, 0x4a));
  hole.setColorAt(1, QColor(0x05, 0x06, 0x0a));
  p.setBrush(hole);
  p.setPen(QPen(QColor(0x2e, 0xb8, 0x4f), 1.8));
  p.drawEllipse(c, 8.5, 8.5);
  p.setBrush(QColor(0, 0, 0));
  p.setPen(Qt::NoPen);
  p.drawEllipse(c, 3.5, 3.5);
  // Arrow into the neck.
  QPainterPath arrow;
  arrow.moveTo(c.x() + 18, 8);
  arrow.quadTo(c.x() + 12, 9, c.x() + 8, 15.5);
  p.setPen(QPen(QColor(0xff, 0xd0, 0x40), 2, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(arrow);
  QPolygonF head;
  // The first point is the tip, at (29.8, 19), just inside the hole's radius of 8.5 around c. The
  // triangle also covers the round end of the shaft at (32, 15.5).
  head << QPointF(c.x() + 5.8, 19) << QPointF(c.x() + 5.2, 12.5) << QPointF(c.x() + 11, 15.5);
  p.setBrush(QColor(0xff, 0xd0, 0x40));
  p.setPen(Qt::NoPen);
  p.drawPolygon(head);
  // Text.
  p.setPen(QColor(0xff, 0xff, 0xff));
  p.setFont(Font(8.5, QFont::Bold));
  p.drawText(QRectF(40, 9, 51, 16), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("DROP"));
  p.setPen(QColor(0xcf, 0xe3, 0xff));
  p.setFont(Font(5.6, QFont::DemiBold));
  p.drawText(QRectF(40, 23.5, 51, 16), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("nozzle here"));
  return img;
}

// Stop control, 96 x 49: a red button with a stop sign.
static QImage Stop(int s) {
  QImage img = Canvas(96, 49, s);
  QPainter p(&img);
  Begin(p, s);
  // The same canvas and frame as the drop target. The panel gives both controls the same place, so
  // their outlines coincide when one stands in for the other; change the two together.
  const QRectF r(1.5, 1.5, 93, 46);
  QLinearGradient g(0, 0, 0, 49);
  g.setColorAt(0, QColor(0xff, 0x6a, 0x55));
  g.setColorAt(0.5, QColor(0xe0, 0x22, 0x16));
  g.setColorAt(1, QColor(0x96, 0x0c, 0x06));
  p.setPen(QPen(QColor(0x4a, 0x04, 0x02), 1.2));
  p.setBrush(g);
  p.drawRoundedRect(r, 8, 8);
  p.setPen(Qt::NoPen);
  QLinearGradient shine(0, 2, 0, 22);
  shine.setColorAt(0, QColor(255, 255, 255, 110));
  shine.setColorAt(1, QColor(255, 255, 255, 0));
  p.setBrush(shine);
  // The shine fades to nothing at y = 22, exactly where this rectangle ends, so no lower edge
  // shows.
  p.drawRoundedRect(QRectF(4, 3, 88, 19), 6, 6);
  // Octagon.
  const QPointF c(23, 24.5);
  auto octagon = [&](qreal radius) {
    QPolygonF poly;
    for (int i = 0; i < 8; ++i) {
      // Starting at 22.5 degrees puts flat sides at the top, bottom, left and right instead of
      // corners. With radius 17 the first corner lies at about (38.7, 31.0), clear of the text
      // that starts at x = 43.
      const qreal a = (22.5 + 45.0 * i) * M_PI / 180.0;
      poly << QPointF(c.x() + radius * std::cos(a), c.y() + radius * std::sin(a));
    }
    return poly;
  };
  p.setBrush(QColor(0xff, 0xff, 0xff));
  p.setPen(QPen(QColor(0x5a, 0x06, 0x02), 1));
  p.drawPolygon(octagon(17));
  p.setBrush(QColor(0xcc, 0x10, 0x08));
  p.setPen(Qt::NoPen);
  p.drawPolygon(octagon(14.5));
  p.setPen(QColor(0xff, 0xff, 0xff));
  p.setFont(Font(6.8, QFont::Black));
  p.drawText(QRectF(c.x() - 14, c.y() - 8, 28, 16), Qt::AlignCenter, QStringLiteral("STOP"));
  // Text.
  p.setFont(Font(8.5, QFont::Bold));
  // The words are drawn twice: first dark, then in white 0.5 further left and 0.7 higher, which
  // leaves a shadow at the lower right.
  p.setPen(QColor(0x5a, 0x06, 0x02, 160));
  p.drawText(QRectF(43, 10, 50, 16), Qt::AlignCenter, QStringLiteral("HANG"));
  p.drawText(QRectF(43, 24, 50, 16), Qt::AlignCenter, QStringLiteral("UP"));
  p.setPen(QColor(0xff, 0xff, 0xff));
  p.drawText(QRectF(42.5, 9.3, 50, 16), Qt::AlignCenter, QStringLiteral("HANG"));
  p.drawText(QRectF(42.5, 23.3, 50, 16), Qt::AlignCenter, QStringLiteral("UP"));
  return img;
}

// Returns a path rather than drawing, so that the hands can merge their parts into one outline
// before any stroke is made.
static QPainterPath RoundedRect(qreal x, qreal y, qreal w, qreal h, qreal r) {
  QPainterPath path;
  path.addRoundedRect(QRectF(x, y, w, h), r, r);
  return path;
}

// Cursor 1, 32 x 32: an open hand (hotspot in the middle).
static QImage OpenHand(int s) {
  QImage img = Canvas(32, 32, s);
  QPainter p(&img);
  Begin(p, s);
  QPainterPath hand = RoundedRect(9, 14, 15, 13, 5);
  // Fingers reach down past the palm's top at y = 14, so each union joins them to it. Merged this
  // way, the strokes below follow the outer silhouette and not every part's own border.
  hand = hand.united(RoundedRect(9.2, 6.5, 3.6, 12, 1.8));
  hand = hand.united(RoundedRect(12.9, 4, 3.6, 14, 1.8));
  hand = hand.united(RoundedRect(16.6, 5, 3.6, 13, 1.8));
  hand = hand.united(RoundedRect(20.3, 8, 3.4, 11, 1.7));
  QTransform thumb;
  // The rotation applies first, about the origin, where the thumb's right end lies; the shift then
  // carries that end into the palm at (9.5, 19.5).
  thumb.translate(9.5, 19.5);
  thumb.rotate(-40);
  hand = hand.united(thumb.map(RoundedRect(-10, -1.9, 10, 3.8, 1.9)));
  hand = hand.united(RoundedRect(11, 24, 11, 5, 1.5));
  // A wide white stroke under a narrower black one leaves a white edge of 0.75 around the hand, so
  // that it stands out on dark and light backgrounds alike.
  p.setPen(QPen(QColor(255, 255, 255), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(hand);
  p.setPen(QPen(QColor(0, 0, 0), 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(QColor(0xff, 0xf0, 0xc8));
  p.drawPath(hand);
  p.setPen(QPen(QColor(0, 0, 0, 140), 0.7));
  p.drawLine(QPointF(12.9, 15), QPointF(12.9, 18));
  p.drawLine(QPointF(16.6, 15), QPointF(16.6, 18));
  p.drawLine(QPointF(20.3, 15), QPointF(20.3, 18));
  return img;
}

// Cursor 2, 32 x 32: a closed hand gripping (hotspot in the middle).
static QImage ClosedHand(int s) {
  QImage img = Canvas(32, 32, s);
  QPainter p(&img);
  Begin(p, s);
  QPainterPath hand = RoundedRect(9, 11.5, 15, 15.5, 5);
  // Fingers keep the open hand's pitch of 3.7 and width, but rise only 2 units above the palm, as
  // knuckles. The wrist piece is the same too, so the hand stays put when the cursors are
  // exchanged.
  for (int i = 0; i < 4; ++i) hand = hand.united(RoundedRect(9.2 + 3.7 * i, 9.5, 3.6, 7, 1.8));
  hand = hand.united(RoundedRect(11, 24, 11, 5, 1.5));
  QTransform thumb;
  thumb.translate(9.5, 18);
  thumb.rotate(-10);
  hand = hand.united(thumb.map(RoundedRect(-4, -1.9, 8, 3.8, 1.9)));
  p.setPen(QPen(QColor(255, 255, 255), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(hand);
  p.setPen(QPen(QColor(0, 0, 0), 1.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(QColor(0xff, 0xf0, 0xc8));
  p.drawPath(hand);
  p.setPen(QPen(QColor(0, 0, 0, 140), 0.7));
  for (int i = 1; i < 4; ++i) p.drawLine(QPointF(9.2 + 3.7 * i, 11), QPointF(9.2 + 3.7 * i, 14.5));
  // A drop of fuel: something is held.
  QPainterPath drop;
  drop.moveTo(25.5, 20);
  drop.cubicTo(27.5, 23.5, 29, 25.5, 27.3, 27.3);
  drop.cubicTo(26.3, 28.3, 24.7, 28.3, 23.7, 27.3);
  drop.cubicTo(22, 25.5, 23.5, 23.5, 25.5, 20);
  p.setPen(QPen(QColor(0x6a, 0x45, 0x00), 0.8));
  p.setBrush(QColor(0xff, 0xc8, 0x20));
  p.drawPath(drop);
  return img;
}

int main(int argc, char** argv) {
  // Drawing text needs Qt's font system, which exists only once the application object does, so
  // this comes before any picture.
  QGuiApplication app(argc, argv);
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  const int s = argc > 2 ? atoi(argv[2]) : 1;
  const QString suffix = s == 1 ? QString() : QStringLiteral("@%1x").arg(s);
  constexpr int kPictureScale = 4;
  Hose(kPictureScale * s).save(dir + "/hose" + suffix + ".png");
  Nozzle(kPictureScale * s).save(dir + "/nozzle" + suffix + ".png");
  Drop(kPictureScale * s).save(dir + "/drop" + suffix + ".png");
  Stop(kPictureScale * s).save(dir + "/stop" + suffix + ".png");
  OpenHand(s).save(dir + "/cursor1" + suffix + ".png");
  ClosedHand(s).save(dir + "/cursor2" + suffix + ".png");
  return 0;
}
