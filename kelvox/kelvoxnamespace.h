#ifndef KELVOX_KELVOXNAMESPACE_H
#define KELVOX_KELVOXNAMESPACE_H

/*
 * Enumerations shared by the front end and every backend plug-in.
 *
 * Their numeric values cross the plug-in boundary (they are stored in
 * backend objects, passed through queued signals and kept in settings), so
 * a value, once published, never changes.
 */

#include <QtCore/QMetaType>
#include <QtCore/QString>

#include <kelvox/kelvox_export.h>

namespace Kelvox
{
/// State of a media object, front end and backend alike.
enum State {
    LoadingState = 0,
    StoppedState = 1,
    PlayingState = 2,
    BufferingState = 3,
    PausedState = 4,
    ErrorState = 5
};

/// Kind of the error reported while a media object is in ErrorState.
enum ErrorType {
    NoError = 0,     ///< reported whenever the state is not ErrorState
    NormalError = 1, ///< the current source failed; the next one may work
    FatalError = 2   ///< a platform media call failed
};

/// Purpose of an audio output; selects the device preference list.
enum Category {
    NoCategory = -1,
    NotificationCategory = 0,
    MusicCategory = 1,
    VideoCategory = 2,
    CommunicationCategory = 3,
    GameCategory = 4,
    AccessibilityCategory = 5,
    LastCategory = AccessibilityCategory
};

/// Well-known metadata keys ("ARTIST", "ALBUM", ...) of a media object.
enum MetaData {
    ArtistMetaData = 0,
    AlbumMetaData = 1,
    TitleMetaData = 2,
    DateMetaData = 3,
    GenreMetaData = 4,
    TracknumberMetaData = 5,
    DescriptionMetaData = 6
};

/// Kinds of items a backend describes (devices, effects).
enum ObjectDescriptionType {
    AudioOutputDeviceType = 0,
    EffectType = 1
};

/// Kind of optical disc a MediaSource names.
enum DiscType {
    NoDisc = -1, ///< a source built with it is invalid
    Cd = 0,
    Dvd = 1
};

/**
 * The display name of an audio category, translated with the context
 * "Kelvox::". NoCategory and values outside the enumeration give an empty
 * string.
 */
KELVOX_EXPORT QString categoryToString(Category c);

/**
 * The key string a MetaData value stands for in a media object's metadata
 * map ("ARTIST" for ArtistMetaData, ...); an empty string for any other value.
 */
KELVOX_EXPORT QString metaDataKey(MetaData m);
} // namespace Kelvox

Q_DECLARE_METATYPE(Kelvox::State)
Q_DECLARE_METATYPE(Kelvox::ErrorType)
Q_DECLARE_METATYPE(Kelvox::Category)
Q_DECLARE_METATYPE(Kelvox::ObjectDescriptionType)

#endif
