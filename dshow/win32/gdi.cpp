// GDI pens, brushes and rectangles over QPainter.
#include "gdi.h"

#include <QBrush>
#include <QColor>
#include <QPainter>
#include <QPen>

#include <map>
#include <mutex>
#include <set>

namespace kxds {

namespace {

// Turns drawing calls on an HDC into QPainter calls, with handles that are plain pointers to the
// records below. createPainterDC enters a context in the shared state, GetDC finds it by window,
// SelectObject swaps its pen or brush, and the drawing functions convert those to Qt colours and
// pens at the moment they draw. An incoming handle is compared with the stock table or the
// registered sets before it is dereferenced. After destroyPainterDC the lookups refuse the HDC.
// The shared mutex is not recursive, so code that holds it must not call lookupObject, lookupDC or
// newObject.
enum class GdiKind { Pen, Brush };

struct GdiObject
{
    GdiKind kind;
    bool stock;
    int style; // PS_* for pens
    int width;
    COLORREF color;
    bool hollow; // NULL_BRUSH / PS_NULL
};

// Pen and brush are never null: creation selects stock objects, SelectObject stores only objects
// it has found, and DeleteObject puts a stock object back. The drawing functions rely on this and
// dereference both without a check.
struct DeviceContext
{
    QPainter *painter; // borrowed
    HWND hwnd;
    GdiObject *pen;
    GdiObject *brush;
    QPoint position; // MoveToEx/LineTo
};

// The order is fixed by the platform's stock numbers, because GetStockObject and the defaults
// index this array directly: BLACK_PEN is 7 and must stay the eighth entry. Every context shares
// these entries.
GdiObject g_stock[] = {
    {GdiKind::Brush, true, 0, 0, RGB(255, 255, 255), false}, // WHITE_BRUSH
    {GdiKind::Brush, true, 0, 0, RGB(192, 192, 192), false}, // LTGRAY_BRUSH
    {GdiKind::Brush, true, 0, 0, RGB(128, 128, 128), false}, // GRAY_BRUSH
    {GdiKind::Brush, true, 0, 0, RGB(64, 64, 64), false},    // DKGRAY_BRUSH
    {GdiKind::Brush, true, 0, 0, RGB(0, 0, 0), false},       // BLACK_BRUSH
    {GdiKind::Brush, true, 0, 0, 0, true},                   // NULL_BRUSH
    {GdiKind::Pen, true, PS_SOLID, 1, RGB(255, 255, 255), false}, // WHITE_PEN
    {GdiKind::Pen, true, PS_SOLID, 1, RGB(0, 0, 0), false},       // BLACK_PEN
    {GdiKind::Pen, true, PS_NULL, 1, 0, true},                    // NULL_PEN
};

struct GdiState
{
    std::mutex lock;
    std::set<GdiObject *> objects;      // created pens and brushes; guarded by lock
    std::set<DeviceContext *> contexts; // guarded by lock
    std::map<HWND, DeviceContext *> byWindow; // guarded by lock
};

// A function-local static is built on first use, so handles can be created even while other static
// objects are still being initialised.
GdiState &state()
{
    static GdiState s;
    return s;
}

bool isStock(GdiObject *o)
{
    return o >= g_stock && o < g_stock + sizeof g_stock / sizeof g_stock[0];
}

// Stock objects are not in the set, so they are recognised by address first, without the lock. Any
// other value, null included, serves just as a search key until the set confirms it.
GdiObject *lookupObject(HGDIOBJ h)
{
    auto *o = static_cast<GdiObject *>(h);
    if (isStock(o))
        return o;
    GdiState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.objects.count(o) ? o : nullptr;
}

DeviceContext *lookupDC(HDC hdc)
{
    auto *dc = reinterpret_cast<DeviceContext *>(hdc);
    GdiState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    return s.contexts.count(dc) ? dc : nullptr;
}

// A COLORREF holds red in its lowest byte: 0x000000FF gives QColor(255, 0, 0). The top byte is
// ignored.
QColor toQColor(COLORREF c)
{
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

QPen toQPen(const GdiObject *pen)
{
    if (pen->hollow || pen->style == PS_NULL)
        return QPen(Qt::NoPen);
    QPen p(toQColor(pen->color));
    // Widths below 1 become 1, so a pen created with width 0 still draws one pixel and Rectangle
    // can use the width as a strip size.
    p.setWidth(pen->width < 1 ? 1 : pen->width);
    switch (pen->style) {
    case PS_DASH:
        p.setStyle(Qt::DashLine);
        break;
    case PS_DOT:
        p.setStyle(Qt::DotLine);
        break;
    case PS_DASHDOT:
        p.setStyle(Qt::DashDotLine);
        break;
    case PS_DASHDOTDOT:
        p.setStyle(Qt::DashDotDotLine);
        break;
    // PS_SOLID and PS_INSIDEFRAME both end here. Rectangle draws every outline inside its area, so
    // the second needs no style of its own.
    default:
        p.setStyle(Qt::SolidLine);
        break;
    }
    p.setJoinStyle(Qt::MiterJoin);
    p.setCapStyle(Qt::SquareCap);
    return p;
}

GdiObject *newObject(GdiObject proto)
{
    auto *o = new GdiObject(proto);
    GdiState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.objects.insert(o);
    return o;
}

} // namespace

HDC createPainterDC(QPainter *painter, HWND hwnd)
{
    auto *dc = new DeviceContext{painter, hwnd, &g_stock[BLACK_PEN], &g_stock[WHITE_BRUSH], QPoint()};
    GdiState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.contexts.insert(dc);
    // A second DC for the same window takes over the entry, and GetDC then answers the newer one.
    // A null hwnd is not entered, so GetDC(nullptr) returns null.
    if (hwnd)
        s.byWindow[hwnd] = dc;
    return reinterpret_cast<HDC>(dc);
}

void destroyPainterDC(HDC hdc)
{
    auto *dc = reinterpret_cast<DeviceContext *>(hdc);
    GdiState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.contexts.erase(dc))
        return;
    auto it = s.byWindow.find(dc->hwnd);
    // The entry is removed only if it still names this DC; destroying an older one must not hide a
    // newer DC for the same window.
    if (it != s.byWindow.end() && it->second == dc)
        s.byWindow.erase(it);
    delete dc;
}

QPainter *painterOf(HDC hdc)
{
    DeviceContext *dc = lookupDC(hdc);
    return dc ? dc->painter : nullptr;
}

} // namespace kxds

using namespace kxds;

WINBASEAPI HDC GetDC(HWND hWnd)
{
    GdiState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.byWindow.find(hWnd);
    return it == s.byWindow.end() ? nullptr : reinterpret_cast<HDC>(it->second);
}

WINBASEAPI int ReleaseDC(HWND, HDC hDC)
{
    // The DC belongs to the painting code, which destroys it when painting
    // ends; releasing only tells whether it was valid.
    return lookupDC(hDC) ? 1 : 0;
}

WINBASEAPI HPEN CreatePen(int iStyle, int cWidth, COLORREF color)
{
    // An unknown style becomes a solid pen instead of failing, so toQPen sees just the styles from
    // PS_SOLID to PS_INSIDEFRAME.
    if (iStyle < PS_SOLID || iStyle > PS_INSIDEFRAME)
        iStyle = PS_SOLID;
    return static_cast<HPEN>(static_cast<void *>(
            newObject(GdiObject{GdiKind::Pen, false, iStyle, cWidth, color, iStyle == PS_NULL})));
}

WINBASEAPI HBRUSH CreateSolidBrush(COLORREF color)
{
    return static_cast<HBRUSH>(
            static_cast<void *>(newObject(GdiObject{GdiKind::Brush, false, 0, 0, color & 0xFFFFFF, false})));
}

WINBASEAPI HGDIOBJ GetStockObject(int i)
{
    if (i < 0 || i >= int(sizeof g_stock / sizeof g_stock[0]))
        return nullptr;
    return &g_stock[i];
}

WINBASEAPI HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h)
{
    DeviceContext *dc = lookupDC(hdc);
    GdiObject *o = lookupObject(h);
    if (!dc || !o)
        return nullptr;
    // The object's own kind picks the slot, and the reference lets one assignment serve both. The
    // caller gets the old object back to reselect later; the first pen selected into a new DC
    // returns the stock BLACK_PEN.
    GdiObject *&slot = o->kind == GdiKind::Pen ? dc->pen : dc->brush;
    GdiObject *previous = slot;
    slot = o;
    return previous;
}

WINBASEAPI BOOL DeleteObject(HGDIOBJ ho)
{
    auto *o = static_cast<GdiObject *>(ho);
    // Stock objects live in a static array and must not reach delete; the call still reports
    // success.
    if (isStock(o))
        return TRUE;
    GdiState &s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.objects.erase(o))
        return FALSE;
    // A DC still holding it falls back to the default object, so it never
    // draws with freed memory.
    for (DeviceContext *dc : s.contexts) {
        if (dc->pen == o)
            dc->pen = &g_stock[BLACK_PEN];
        if (dc->brush == o)
            dc->brush = &g_stock[WHITE_BRUSH];
    }
    delete o;
    return TRUE;
}

WINBASEAPI BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom)
{
    DeviceContext *dc = lookupDC(hdc);
    if (!dc || !dc->painter)
        return FALSE;
    // Corners may come in any order: left 10 and right 2 become 2 and 10, so the sizes below are
    // not negative.
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
    if (right - left < 1 || bottom - top < 1)
        return TRUE;
    QPainter *p = dc->painter;
    // The painter is borrowed from the widget's own painting code, so its pen, brush and render
    // hints are put back by restore.
    p->save();
    p->setRenderHint(QPainter::Antialiasing, false);
    const QRect area(left, top, right - left, bottom - top); // left..right-1, top..bottom-1
    if (!dc->brush->hollow)
        p->fillRect(area, toQColor(dc->brush->color));
    const QPen pen = toQPen(dc->pen);
    if (pen.style() != Qt::NoPen) {
        // The outline lies inside the area, as with GDI's inside-frame pens;
        // a one-pixel pen draws exactly the area's border pixels.
        const int w = pen.width();
        p->setPen(Qt::NoPen);
        p->setBrush(Qt::NoBrush);
        if (pen.style() == Qt::SolidLine) {
            const QColor c = pen.color();
            // A strip is never thicker than the area. With w = 5 and a width of 3, wx is 3 and
            // both vertical strips cover the whole area instead of spilling outside it. For left
            // 0, right 10 and w = 2 they cover columns 0-1 and 8-9.
            const int wx = std::min(w, area.width()), wy = std::min(w, area.height());
            p->fillRect(QRect(left, top, area.width(), wy), c);
            p->fillRect(QRect(left, bottom - wy, area.width(), wy), c);
            p->fillRect(QRect(left, top, wx, area.height()), c);
            p->fillRect(QRect(right - wx, top, wx, area.height()), c);
        } else {
            p->setPen(pen);
            // The path is moved inwards by half the pen because Qt centres a stroke on it. For w =
            // 1 the adjustment is 0, 0, -1, -1, which also offsets drawRect's reach of one pixel
            // beyond the width.
            p->drawRect(area.adjusted(w / 2, w / 2, -(w + 1) / 2, -(w + 1) / 2));
        }
    }
    p->restore();
    return TRUE;
}

WINBASEAPI int FillRect(HDC hDC, const RECT *lprc, HBRUSH hbr)
{
    DeviceContext *dc = lookupDC(hDC);
    GdiObject *brush = lookupObject(hbr);
    if (!dc || !dc->painter || !lprc || !brush || brush->kind != GdiKind::Brush)
        return 0;
    // Unlike Rectangle, this does not swap reversed edges: such a rectangle, an empty one or a
    // hollow brush draws nothing and still returns 1.
    if (!brush->hollow && lprc->right > lprc->left && lprc->bottom > lprc->top)
        dc->painter->fillRect(QRect(lprc->left, lprc->top, lprc->right - lprc->left, lprc->bottom - lprc->top),
                              toQColor(brush->color));
    return 1;
}

WINBASEAPI BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt)
{
    DeviceContext *dc = lookupDC(hdc);
    if (!dc)
        return FALSE;
    if (lppt)
        *lppt = POINT{dc->position.x(), dc->position.y()};
    dc->position = QPoint(x, y);
    return TRUE;
}

// Draws from the current position up to, not including, (x, y).
WINBASEAPI BOOL LineTo(HDC hdc, int x, int y)
{
    DeviceContext *dc = lookupDC(hdc);
    if (!dc || !dc->painter)
        return FALSE;
    const QPen pen = toQPen(dc->pen);
    if (pen.style() != Qt::NoPen) {
        QPainter *p = dc->painter;
        p->save();
        p->setRenderHint(QPainter::Antialiasing, false);
        QPen flat = pen;
        flat.setCapStyle(Qt::FlatCap);
        p->setPen(flat);
        p->drawLine(dc->position, QPoint(x, y));
        p->restore();
    }
    // The position moves even when the pen is hollow, so the next LineTo starts here: MoveToEx(0,
    // 0), LineTo(5, 0), LineTo(5, 5) gives two joined segments.
    dc->position = QPoint(x, y);
    return TRUE;
}
