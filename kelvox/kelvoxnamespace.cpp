#include "kelvoxnamespace.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QList>

namespace Kelvox
{
QString categoryToString(Category c)
{
    switch (c) {
    case NotificationCategory: return QCoreApplication::translate("Kelvox::", "Notifications");
    case MusicCategory: return QCoreApplication::translate("Kelvox::", "Music");
    case VideoCategory: return QCoreApplication::translate("Kelvox::", "Video");
    case CommunicationCategory: return QCoreApplication::translate("Kelvox::", "Communication");
    case GameCategory: return QCoreApplication::translate("Kelvox::", "Games");
    case AccessibilityCategory: return QCoreApplication::translate("Kelvox::", "Accessibility");
    default: return QString();
    }
}

QString metaDataKey(MetaData m)
{
    switch (m) {
    case ArtistMetaData: return QStringLiteral("ARTIST");
    case AlbumMetaData: return QStringLiteral("ALBUM");
    case TitleMetaData: return QStringLiteral("TITLE");
    case DateMetaData: return QStringLiteral("DATE");
    case GenreMetaData: return QStringLiteral("GENRE");
    case TracknumberMetaData: return QStringLiteral("TRACKNUMBER");
    case DescriptionMetaData: return QStringLiteral("DESCRIPTION");
    default: return QString();
    }
}

// Registered while the library is loaded, before any application code can
// queue a signal carrying one of these types. QList<int> needs no stream
// operator registration in Qt 6: its QDataStream support (count, then the
// elements) comes with the meta-type, which QSettings uses for device lists.
static void registerMetaTypes()
{
    qRegisterMetaType<Kelvox::State>("Kelvox::State");
    qRegisterMetaType<Kelvox::ErrorType>("Kelvox::ErrorType");
    qRegisterMetaType<Kelvox::Category>("Kelvox::Category");
    qRegisterMetaType<Kelvox::ObjectDescriptionType>("Kelvox::ObjectDescriptionType");
    // Backends declare objectDescriptionChanged inside or outside the
    // namespace; both spellings must connect to the factory's slot.
    qRegisterMetaType<Kelvox::ObjectDescriptionType>("ObjectDescriptionType");
    qRegisterMetaType<QList<int>>("QList<int>");
}
Q_CONSTRUCTOR_FUNCTION(registerMetaTypes)
} // namespace Kelvox
