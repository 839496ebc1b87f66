/*
 * Draws the application icon in three forms from the single kShapes table. draw_app_icon paints
 * the shapes with QPainter onto a transparent square image, scaled from the 256-unit grid.
 * app_icon_svg writes the same shapes as SVG elements in the grid's own units. app_icon collects
 * raster copies at seven sizes into one QIcon. Both drawing paths walk the table in the same
 * order, so adding or reordering a shape there changes the pixels and the SVG alike.
 */
#include "app/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

#include <vector>

namespace tunnelyard {

namespace {

// Side of the design grid; every coordinate in kShapes is in these units. Being a qreal, it makes
// size / kGrid divide in floating point: size 32 gives a factor of 0.125, so the 224-unit yard
// becomes 28 pixels wide, where integer division would give 0.
constexpr qreal kGrid = 256;

// Each shape's values must hold as many numbers as its kind reads: both painters index rounded
// rects up to v[4] and circles up to v[2] without checking the length.
struct Shape {
    enum class Kind { RoundedRect, Circle, Polygon } kind;
    // Passed to QColor for the pixels and copied unchanged into the SVG fill attribute, so it has
    // to be a form both understand, as the hex colours here are.
    const char* color;
    // RoundedRect: x, y, width, height, corner radius. Circle: centre x, centre y, radius.
    // Polygon: x, y pairs.
    std::vector<qreal> values;
};

// Later shapes paint over earlier ones.
const Shape kShapes[] = {
    {Shape::Kind::RoundedRect, "#1f4e79", {16, 16, 224, 224, 48}},               // the yard
    {Shape::Kind::Circle, "#e8eef5", {128, 124, 76}},                            // the portal's arch...
    {Shape::Kind::RoundedRect, "#e8eef5", {52, 124, 152, 84, 0}},                // ...and its walls
    {Shape::Kind::Circle, "#0f2a44", {128, 132, 48}},                            // the tunnel's mouth...
    {Shape::Kind::RoundedRect, "#0f2a44", {80, 132, 96, 76, 0}},                 // ...down to the ground
    {Shape::Kind::Polygon, "#f2a900", {84, 206, 172, 206, 138, 148, 118, 148}},  // the road
    {Shape::Kind::RoundedRect, "#f2a900", {36, 204, 184, 14, 7}},                // the ground line
};

// Six significant digits in 'g' format, so whole grid values print without a decimal point: 124
// becomes "124".
QString number(qreal value) {
    return QString::number(value, 'g', 6);
}

}  // namespace

QImage draw_app_icon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // Starts fully transparent so the area outside the yard's rounded corners stays see-through.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.scale(size / kGrid, size / kGrid);
    for (const Shape& shape : kShapes) {
        const std::vector<qreal>& v = shape.values;
        painter.setBrush(QColor(QLatin1String(shape.color)));
        switch (shape.kind) {
            case Shape::Kind::RoundedRect:
                // The same radius is used on both axes; a radius of 0 draws a plain rectangle, as
                // the walls and the tunnel mouth use.
                painter.drawRoundedRect(QRectF(v[0], v[1], v[2], v[3]), v[4], v[4]);
                break;
            case Shape::Kind::Circle:
                painter.drawEllipse(QPointF(v[0], v[1]), v[2], v[2]);
                break;
            case Shape::Kind::Polygon: {
                QPolygonF polygon;
                // Only complete x, y pairs are read, and an odd trailing value is dropped; the
                // road's 8 values give 4 points.
                for (std::size_t i = 0; i + 1 < v.size(); i += 2) polygon << QPointF(v[i], v[i + 1]);
                painter.drawPolygon(polygon);
                break;
            }
        }
    }
    return image;
}

QString app_icon_svg() {
    QString svg = QStringLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n");
    for (const Shape& shape : kShapes) {
        const std::vector<qreal>& v = shape.values;
        const QString fill = QLatin1String(shape.color);
        switch (shape.kind) {
            case Shape::Kind::RoundedRect:
                svg += QStringLiteral(
                           "  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\" fill=\"%6\"/>\n")
                           .arg(number(v[0]), number(v[1]), number(v[2]), number(v[3]), number(v[4]), fill);
                break;
            case Shape::Kind::Circle:
                svg += QStringLiteral("  <circle cx=\"%1\" cy=\"%2\" r=\"%3\" fill=\"%4\"/>\n")
                           .arg(number(v[0]), number(v[1]), number(v[2]), fill);
                break;
            case Shape::Kind::Polygon: {
                QStringList points;
                for (std::size_t i = 0; i + 1 < v.size(); i += 2)
                    points << number(v[i]) + QLatin1Char(',') + number(v[i + 1]);
                svg +=
                    QStringLiteral("  <polygon points=\"%1\" fill=\"%2\"/>\n").arg(points.join(u' '), fill);
                break;
            }
        }
    }
    return svg + QStringLiteral("</svg>\n");
}

QIcon app_icon() {
    QIcon icon;
    // Each size is painted separately rather than scaled down from one bitmap, so small sizes are
    // antialiased at their own resolution; QIcon then chooses among these pixmaps by the size it
    // is asked for.
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(draw_app_icon(size)));
    return icon;
}

}  // namespace tunnelyard
