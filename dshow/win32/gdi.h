/*
 * Device contexts over QPainter, for the runtime's video code: while a
 * widget paints, it wraps its QPainter in an HDC so GDI calls (pens,
 * brushes, Rectangle, FillRect) draw with that painter, and GetDC on the
 * widget's HWND finds it.
 *
 *   void paintEvent(QPaintEvent *) override
 *   {
 *       QPainter p(this);
 *       kxds::PainterDC dc(&p, HWND(winId()));
 *       Rectangle(dc.hdc(), 0, 0, 10, 10);
 *   }
 *
 * Thread: a DC is used on the painting thread only.
 */
#ifndef KXDS_WIN32_GDI_H
#define KXDS_WIN32_GDI_H

#include <windows.h>

#include "kelvox_dshow_export.h"

class QPainter;

namespace kxds {

/* Ownership: returns a new DC the caller destroys with destroyPainterDC;
 * the painter is borrowed and must outlive the DC. hwnd (may be null)
 * makes GetDC(hwnd) answer this DC while it lives. */
KELVOX_DSHOW_EXPORT HDC createPainterDC(QPainter *painter, HWND hwnd = nullptr);
KELVOX_DSHOW_EXPORT void destroyPainterDC(HDC dc);

/* Returns the QPainter a DC from createPainterDC draws with, so code that
 * holds only the HDC (GetDC on a clipping window) can paint with Qt
 * directly; null for a DC that is not (or no longer) alive.
 * Ownership: borrowed, valid while the DC lives. Thread: the painting
 * thread, like every use of the DC. */
KELVOX_DSHOW_EXPORT QPainter *painterOf(HDC dc);

/* RAII for createPainterDC/destroyPainterDC. */
class PainterDC
{
public:
    explicit PainterDC(QPainter *painter, HWND hwnd = nullptr)
        : m_dc(createPainterDC(painter, hwnd))
    {
    }
    ~PainterDC() { destroyPainterDC(m_dc); }
    PainterDC(const PainterDC &) = delete;
    PainterDC &operator=(const PainterDC &) = delete;
    HDC hdc() const { return m_dc; }

private:
    HDC m_dc;
};

} // namespace kxds

#endif
