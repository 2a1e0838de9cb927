/* GUIDs are inline constants (see guiddef.h); nothing to switch on here. */
