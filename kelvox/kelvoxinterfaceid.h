#ifndef KELVOX_KELVOXINTERFACEID_H
#define KELVOX_KELVOXINTERFACEID_H

/*
 * Identifiers of the plug-in contract interfaces.
 *
 * An identifier is the interface name directly followed by its version and
 * then one suffix shared by every interface. Library and plug-ins must agree
 * on the whole string: an object that answers an older or newer identifier
 * is not accepted, there is no fallback between versions.
 */

#define KELVOX_INTERFACE_SUFFIX ".kelvox.dev"

/// KELVOX_INTERFACE_ID("BackendInterface3") is "BackendInterface3.kelvox.dev".
#define KELVOX_INTERFACE_ID(nameAndVersion) nameAndVersion KELVOX_INTERFACE_SUFFIX

#endif
