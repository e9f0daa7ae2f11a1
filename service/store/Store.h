#pragma once

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <optional>

// Everything the service keeps, in SQLite (one file) or PostgreSQL (several instances sharing
// one database). Every query is a prepared statement. A failed operation reports false or
// nothing and leaves lastError(); the next call tries to reconnect.
class Store final {
public:
    struct Device {
        QString id;
        QDateTime firstSeen;
        QDateTime lastSeen;
        QString version;
        QString system;
        qint64 unread = 0; // maker messages not acknowledged yet
    };
    struct Entry {    // one line of a conversation
        QString kind; // "report" or "maker"
        qint64 id = 0;
        QString text;
        QString email;
        QDateTime at;
        bool acknowledged = false;
    };
    struct CrashGroup {
        QString signature;
        QString kind;
        QString message;
        qint64 count = 0;
        QStringList versions;
        QDateTime lastSeen;
    };
    struct Offer {
        qint64 id = 0;
        QString text;
    };

    // "sqlite:PATH" or "postgresql://user[:password]@host[:port]/dbname".
    static std::optional<Store> open(const QString& url, QString* error);
    Store(Store&& other) noexcept;
    Store& operator=(Store&&) = delete;
    ~Store();

    QString lastError() const { return m_error; }

    // Records the device, acknowledges up to ack, and gives the oldest maker message not yet
    // acknowledged (id 0 when none); nothing when the database fails.
    std::optional<Offer> sync(const QString& device, const QString& version, const QString& system,
                              std::optional<qint64> ack);
    bool addReport(const QString& device, const QString& version, const QString& system,
                   const QString& text, const std::optional<QString>& email);
    bool addCrash(const QString& device, const QString& kind, const QString& message,
                  const QString& stack, const QString& version, const QString& system);
    // The new message's id; nothing when the device is unknown or the database fails.
    std::optional<qint64> addMakerMessage(const QString& device, const QString& text);

    std::optional<QList<Device>> devices();
    std::optional<QList<Entry>> conversation(const QString& device);
    std::optional<QList<CrashGroup>> crashGroups();
    bool deviceExists(const QString& device);

private:
    explicit Store(QString connectionName);
    bool connect();
    bool migrate();
    bool fail(const QString& what);

    QString m_connection;
    QString m_error;
    bool m_postgres = false;
};
