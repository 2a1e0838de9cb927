/* Umbrella header for DirectX Media Objects. */
#ifndef KELVOX_DSHOW_DMO_H
#define KELVOX_DSHOW_DMO_H

#include "mediaobj.h"
#include "medparam.h"
#include "dmoreg.h"
#include "dmort.h"

#endif
