#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <map>
#include <optional>
#include <string_view>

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
        qint64 answersNotPickedUp = 0; // maker messages the device has not acknowledged yet
        QDateTime lastUserMessage;     // newest report or reply; invalid when none
        QDateTime lastAnswer;          // newest maker message, taken back ones aside
        // The user wrote after the maker's last answer (or was never answered).
        bool waitingForAnswer() const
        {
            return lastUserMessage.isValid() &&
                   (!lastAnswer.isValid() || lastUserMessage > lastAnswer);
        }
    };
    struct Entry {    // one line of a conversation
        QString kind; // "report", "reply" (both from the user) or "maker"
        qint64 id = 0;
        QString text;
        QString email;
        QDateTime at;
        QString state;  // maker messages: "queued", "offered", "acknowledged" or "retracted"
        QString author; // maker messages: the console account that wrote it, empty otherwise
        // Maker messages sent by e-mail as well: "pending", "sent", "failed" or "cancelled"
        // (empty: not by e-mail), to whom, why the last try failed, when the next is due.
        QString mailState;
        QString mailTo;
        QString mailError;
        QDateTime mailNextTry;
        int mailTries = 0;
    };
    struct Conversation { // one row of the console's inbox
        QString device;
        QString email; // the newest address the user gave
        QString version;
        QString system;
        QString preview; // the start of the newest message
        QDateTime lastActivity;
        bool attention = false; // the user wrote after the last answer and after "handled"
    };
    struct DeviceFacts {
        QString id; // empty: no such device
        QDateTime firstSeen;
        QDateTime lastSeen;
        QString version;
        QString system;
        QStringList emails;
        QString email; // the newest one, where an answer by e-mail goes
        bool attention = false;
        bool blocked = false;
    };
    struct DeviceCrash { // the crashes of one device, by group
        QString signature;
        QString title; // the group's, once its frames are named
        QString kind;
        QString message;
        qint64 count = 0;
        QDateTime lastSeen;
    };
    struct CrashGroup {
        QString signature;
        QString kind;
        QString message;
        qint64 count = 0;
        QStringList versions;
        QDateTime firstSeen;
        QDateTime lastSeen;
        qint64 devices = 0;
        QString firstStack;   // the stack of the group's first crash
        QString firstFrames;  // its frames' builds and offsets (JSON)
        QString firstContext; // what its run was (JSON)
        QString title;        // its top function of the program once named, else empty
        QString state;        // "new", "resolved", "ignored" or "regressed"
        QString stateVersion; // resolved in, or regressed in
    };
    // Whether a group can be said resolved in this version: it begins with a digit, as the
    // application's versions do, within 40 characters, with no control character.
    static bool isResolvingVersion(const QString& version);
    // True when version a comes after b: numbers compared as numbers ("1.0.10" after "1.0.9").
    static bool isLaterVersion(const QString& a, const QString& b);
    // What a group is called: its top function once named, else its message's first line
    // ("Signal 11"); never the bare kind.
    static QString groupTitle(const CrashGroup& group);
    struct CrashDevice {
        QString device;
        qint64 count = 0;
        QDateTime lastSeen;
    };
    struct Offer {
        qint64 id = 0;
        QString text;
    };
    enum class Retraction { Done, Unknown, AlreadyOffered, Failed };

    // What the application shows of one message: a longer answer could never be read whole,
    // and a blank one is never shown, so neither may be queued.
    static constexpr qsizetype kMaxMakerText = 4000;
    // Why a maker message cannot be queued, or nothing when it can.
    static std::optional<QString> makerTextProblem(const QString& text);

    // How open()'s error begins when the database cannot be reached (not up yet, refused).
    static constexpr QLatin1String kCannotConnect{"cannot open the database"};
    // "sqlite:PATH" or "postgresql://user[:password]@host[:port]/dbname[?libpq options]";
    // password, when given, is PostgreSQL's (else the URL's, or libpq's password file).
    static std::optional<Store> open(const QString& url, QString* error,
                                     const QString& password = QString());
    Store(Store&& other) noexcept;
    Store& operator=(Store&&) = delete;
    ~Store();

    QString lastError() const { return m_error; }
    // A consistent copy of a live SQLite database into a new file (PostgreSQL: pg_dump).
    bool backup(const QString& file);
    // Whether the service can write here (rights, read-only file or file system, full disk).
    bool checkWritable();
    QString url() const { return m_url; }
    QString password() const { return m_password; }
    bool isPostgres() const { return m_postgres; }

    // Records the device, acknowledges up to ack, and gives the oldest maker message not yet
    // acknowledged (id 0 when none); nothing when the database fails.
    std::optional<Offer> sync(const QString& device, const QString& version, const QString& system,
                              std::optional<qint64> ack);
    // A report or a crash makes its device known, as a sync does. request: the sender's id of
    // this request (empty: none); a retry of a request already stored is stored no more, and
    // stored, when given, says whether this one was.
    bool addReport(const QString& device, const QString& version, const QString& system,
                   const QString& text, const std::optional<QString>& email, bool reply = false,
                   const QString& request = QString(), bool* stored = nullptr);
    // newGroup, when given, tells whether this crash opened a new group: true for one crash
    // only, however many instances store crashes of that group at once.
    // frames and context: the report's optional members as JSON text; namedSignature: its group
    // by the names of its functions, when they are known. regressed, when given, tells whether
    // this crash made its resolved group a regression: true for one crash only.
    bool addCrash(const QString& device, const QString& kind, const QString& message,
                  const QString& stack, const QString& version, const QString& system,
                  bool* newGroup = nullptr, const QString& request = QString(),
                  const QString& frames = QStringLiteral("[]"),
                  const QString& context = QStringLiteral("{}"),
                  const QString& namedSignature = QString(), const QString& title = QString(),
                  bool* regressed = nullptr);
    // The maker's decision: "resolved" (in version), "ignored" or "new" (reopened). False when
    // the group is unknown; nothing when the database fails.
    std::optional<bool> setGroupState(const QString& signature, const QString& state,
                                      const QString& version);
    // The new message's id; nothing when the device is unknown, the text refused by
    // makerTextProblem() or the database fails.
    // author: the console account that wrote it; empty from the command line. mailTo: an
    // address the answer is also sent to by e-mail (checked by the caller), queued with it.
    std::optional<qint64> addMakerMessage(const QString& device, const QString& text,
                                          const QString& author = QString(),
                                          const QString& mailTo = QString());
    // Takes back a maker message that was not offered to its device yet.
    Retraction retract(qint64 messageId);

    // Waiting for an answer first, then by last visit.
    // Each device in turn, as the database gives them (memory stays flat however many there
    // are); false when the database fails.
    bool forEachDevice(const std::function<void(const Device&)>& take);
    // Oldest first. most: only the newest this many (0: all), before: older than this entry
    // (its kind and id) only.
    struct EntryKey {
        QString kind;
        qint64 id = 0;
    };
    std::optional<QList<Entry>> conversation(const QString& device, int most = 0,
                                             const std::optional<EntryKey>& before = {});
    // Most crashes first, limit at a time from offset (0: all); stacks: with each first crash's
    // stack, frames and context.
    std::optional<QList<CrashGroup>> crashGroups(int offset = 0, int limit = 0, bool stacks = true);
    std::optional<CrashGroup> crashGroup(const QString& signature);
    std::optional<QList<CrashDevice>> crashDevices(const QString& signature);
    bool deviceExists(const QString& device);
    // The devices whose id is given (any case) or begins with given (8 characters or more).
    std::optional<QStringList> devicesMatching(const QString& given);

    // The console's inbox: conversations needing an answer first, then by last activity.
    struct InboxQuery {
        // Words found, in any order, as words or their beginnings (case and accents aside in
        // SQLite), in one report or reply, its address, or one of the maker's answers; or the
        // beginning of a device id. SQLite looks among the kSearchedMessages most recent
        // messages holding them.
        QString search;
        bool waiting = false;   // only those needing an answer
        bool withEmail = false; // only those whose user gave an address
        QString version;        // only this version's; empty: any
    };
    static constexpr int kSearchedMessages = 1000;
    static constexpr int kMostCounted = 1000;
    // found, when given: how many there are in all, up to kMostCounted + 1 ("more than").
    std::optional<QList<Conversation>> inbox(const InboxQuery& query, int offset, int limit,
                                             qint64* found = nullptr);
    std::optional<qint64> waitingCount();
    std::optional<DeviceFacts> deviceFacts(const QString& device);
    std::optional<QList<DeviceCrash>> crashesOfDevice(const QString& device);
    // Console accounts; a password is only ever kept as its hash. Each password, and each new
    // account of a name, gets a new stamp: the sessions opened under the old one end.
    bool addConsoleUser(const QString& name, const QString& passwordHash, bool replace);
    bool removeConsoleUser(const QString& name);
    struct ConsoleAccount {
        QString hash; // empty: no such account
        QString stamp;
    };
    std::optional<ConsoleAccount> consoleAccount(const QString& name);
    std::optional<QStringList> consoleUsers();

    // State that every instance on this database shares (StoreShared.cpp).
    // A token bucket per key: `burst` requests at once, then one every periodMs. Whether one
    // more request may pass (and it is counted); nothing when the database fails.
    struct Limit {
        int burst;
        qint64 periodMs;
    };
    std::optional<bool> take(const QString& key, Limit limit);
    // Buckets not used for this long are full again: forgotten.
    bool forgetIdleLimits(qint64 idleMs);
    // Console sessions, by a hash of their token. A session ends when unused for idleMs,
    // lifetimeMs after it began, at logout, or when its account's stamp changes.
    struct SessionRules {
        qint64 idleMs;
        qint64 lifetimeMs;
        int most; // beyond this many, the oldest give way
    };
    bool openConsoleSession(const QByteArray& tokenHash, const QString& name, const QString& stamp,
                            const QByteArray& csrf, const SessionRules& rules);
    struct ConsoleSession {
        QString name; // empty: no live session
        QByteArray csrf;
    };
    // The live session, kept alive by this use.
    std::optional<ConsoleSession> consoleSession(const QByteArray& tokenHash,
                                                 const SessionRules& rules);
    bool closeConsoleSession(const QByteArray& tokenHash);

    // Everything kept about a device, every column of every row, by table (StoreDeviceData.cpp);
    // and all of it erased, the search index included: the count of rows erased.
    std::optional<QJsonObject> exportDevice(const QString& device);
    std::optional<qint64> forgetDevice(const QString& device);
    // Erases the reports (and their words in the search index) and the crashes received before
    // beforeMs: the rows erased.
    std::optional<qint64> eraseOlderThan(qint64 beforeMs);
    // A blocked device's reports are kept but out of the inbox and of the notifications. False
    // when the device is unknown; nothing when the database fails.
    std::optional<bool> setBlocked(const QString& device, bool blocked);
    bool isBlocked(const QString& device);

    // Each version's devices active today and over the last 7 days (UTC days), and how many of
    // them crashed: the share that did not is the version's crash-free rate.
    struct VersionHealth {
        QString version;
        qint64 activeToday = 0;
        qint64 crashedToday = 0;
        qint64 activeWeek = 0;
        qint64 crashedWeek = 0;
    };
    std::optional<QList<VersionHealth>> versionHealth();
    // These groups' crashes a day over the last `days` days, oldest first.
    std::optional<QHash<QString, QList<qint64>>> groupTrends(const QStringList& signatures,
                                                             int days);

    // Answers sent by e-mail as well (StoreMail.cpp). The mails due now, not held by an
    // instance; one held for the caller until untilMs (false: another instance took it); its
    // outcome: sent, or failed with why and tried again at retryAt (nothing: given up).
    struct QueuedMail {
        qint64 id = 0;
        QString recipient;
        QString text;
        int tries = 0;
    };
    std::optional<QList<QueuedMail>> dueMail(qint64 nowMs, int most);
    std::optional<bool> holdMail(qint64 id, qint64 untilMs, qint64 nowMs);
    bool mailDone(qint64 id, bool sent, const QString& why, std::optional<qint64> retryAt);
    // The console's saved replies, shared by its accounts.
    struct SavedReply {
        qint64 id = 0;
        QString title;
        QString text;
    };
    std::optional<QList<SavedReply>> savedReplies();
    std::optional<qint64> addSavedReply(const QString& title, const QString& text,
                                        const QString& author);
    std::optional<bool> removeSavedReply(qint64 id);
    // Conversations out of the waiting ones until their user writes again: how many of them
    // were known.
    std::optional<qint64> markHandled(const QStringList& devices);

    // Debugging files and the names found in them (StoreCrashes.cpp, as what follows).
    struct SymbolFile {
        QString buildId;
        QString module;
        qint64 bytes = 0;
        QDateTime added;
    };
    bool addSymbolFile(const QString& buildId, const QString& module, const QByteArray& content);
    std::optional<QList<SymbolFile>> symbolFiles();
    // The file's content; an empty array when the store has none for that build.
    std::optional<QByteArray> symbolContent(const QString& buildId);
    std::optional<QSet<QString>> buildsWithSymbols(const QStringList& buildIds);
    struct FrameName {
        QString function;
        QString file;
        qint64 line = 0;
    };
    // Names found before, by address ("0x…"), and kept for next time.
    std::optional<QHash<QString, FrameName>> frameNames(const QString& buildId);
    bool keepFrameNames(const QString& buildId, const QHash<QString, FrameName>& names);
    // The crashes whose frames name this build, for their groups to be made again.
    struct StoredCrash {
        qint64 id = 0;
        QString kind;
        QString message;
        QString stack;
        QString version;
        QString frames;
    };
    std::optional<QList<StoredCrash>> crashesOfBuild(const QString& buildId);
    // Moves a crash to another group, opening that group when it is new.
    bool regroupCrash(qint64 id, const QString& signature, const QString& title);

private:
    explicit Store(QString connectionName);
    bool connect();
    bool migrate();
    bool fail(const QString& what, const QSqlError& error = QSqlError());
    QSqlQuery& prepared(std::string_view key, const QString& sql);
    bool recordDevice(const QString& device, const QString& version, const QString& system,
                      qint64 ack);
    QList<CrashGroup> readGroups(QSqlQuery& q);
    // A crash of version in a group resolved in an earlier one makes it a regression; flipped
    // says whether this call did (one instance only, however many store its crashes at once).
    bool noteRegression(const QString& signature, const QString& version, bool* flipped);
    bool readVersions(CrashGroup& group);
    // Runs a kept statement with these values; what says what failed.
    // affected, when given, gets the count of rows it changed.
    bool execute(std::string_view key, const QString& sql, const QVariantList& values,
                 const QString& what, int* affected = nullptr);
    // Both sides of a write, or neither.
    bool inTransaction(const QString& what, const std::function<bool()>& steps);

    QString m_connection;
    QString m_url;
    QString m_password;
    // A node map: a statement's reference stays valid while others are added.
    std::map<std::string_view, QSqlQuery, std::less<>> m_prepared; // keys: string literals
    QString m_error;
    bool m_postgres = false;
};
