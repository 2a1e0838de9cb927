#ifndef KELVOX_BACKENDCAPABILITIES_P_H
#define KELVOX_BACKENDCAPABILITIES_P_H

#include "backendcapabilities.h"

namespace Kelvox
{
/// The notifier's single instance; relays the factory's signals.
class BackendCapabilitiesPrivate : public BackendCapabilities::Notifier
{
    Q_OBJECT
public:
    BackendCapabilitiesPrivate();
};
} // namespace Kelvox

#endif
