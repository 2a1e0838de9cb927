/*
 * GDI drawing over QPainter. An HDC wraps a QPainter (a widget being
 * painted, or any paint device the runtime's video code draws on); pens
 * and brushes are runtime objects selected into it, as on the platform:
 * Rectangle outlines with the selected pen and fills with the selected
 * brush, covering left..right-1 and top..bottom-1.
 * Thread: an HDC is used on the thread that paints; pens and brushes may
 * be created and deleted on any thread.
 * (BITMAPINFOHEADER, which GDI also defines, lives in amvideo.h.)
 */
#ifndef KELVOX_DSHOW_WINGDI_H
#define KELVOX_DSHOW_WINGDI_H

#include "wtypes.h"
#include "winerror.h"

#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_DASHDOT 3
#define PS_DASHDOTDOT 4
#define PS_NULL 5
#define PS_INSIDEFRAME 6

#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
#define DC_BRUSH 18
#define DC_PEN 19

#define CLR_INVALID 0xFFFFFFFF
#define HGDI_ERROR ((HGDIOBJ)(LONG_PTR)-1)

/* Ownership: the caller deletes pens and brushes with DeleteObject (after
 * selecting them out again); stock objects need no deletion. */
WINBASEAPI HPEN CreatePen(int iStyle, int cWidth, COLORREF color);
WINBASEAPI HBRUSH CreateSolidBrush(COLORREF color);
WINBASEAPI HGDIOBJ GetStockObject(int i);
/* Returns the object previously selected of the same kind, or null for a
 * bad HDC or object. */
WINBASEAPI HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h);
/* FALSE for a bad object; deleting a stock object does nothing. */
WINBASEAPI BOOL DeleteObject(HGDIOBJ ho);
WINBASEAPI BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
WINBASEAPI BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt);
WINBASEAPI BOOL LineTo(HDC hdc, int x, int y);

#endif
