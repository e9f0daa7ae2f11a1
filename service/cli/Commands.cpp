#include "Commands.h"

#include "TerminalText.h"
#include "http/RequestGuard.h"
#include "http/ServiceRoutes.h"
#include "store/Store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QHttpServer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>

namespace {

const char* const kUsage = "usage: velmora-service serve [--listen ADDRESS:PORT] [--database URL]\n"
                           "       velmora-service devices [--json] [--database URL]\n"
                           "       velmora-service conversation DEVICE [--json] [--database URL]\n"
                           "       velmora-service reply DEVICE TEXT [--database URL]\n"
                           "       velmora-service crashes [--json] [--database URL]\n"
                           "URL: sqlite:PATH (default: a file in the user's data folder) or\n"
                           "     postgresql://user[:password]@host[:port]/dbname\n";

void out(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
}

int failure(const QString& message)
{
    std::fprintf(stderr, "velmora-service: %s\n", terminalSafe(message).toUtf8().constData());
    return 1;
}

int usage(const QString& message)
{
    std::fprintf(stderr, "velmora-service: %s\n%s", message.toUtf8().constData(), kUsage);
    return 2;
}

QString defaultDatabase()
{
    return QStringLiteral("sqlite:") +
           QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/velmora-service/service.sqlite");
}

QString when(const QDateTime& at)
{
    return at.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
}

void printJson(const QJsonValue& value)
{
    // JSON escapes control characters itself.
    out(QString::fromUtf8(value.isArray() ? QJsonDocument(value.toArray()).toJson()
                                          : QJsonDocument(value.toObject()).toJson()));
}

int serve(Store& store, const QString& listen)
{
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const uint port = listen.mid(colon + 1).toUInt(&portOk);
    QString host = listen.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    const QHostAddress address(host);
    if (colon < 0 || !portOk || port > 65535 || address.isNull())
        return usage(QStringLiteral("--listen takes ADDRESS:PORT, e.g. 127.0.0.1:8080"));
    QHttpServer server;
    ServiceRoutes routes(server, store);
    auto* guard = new RequestGuard(&ServiceRoutes::bodyLimit, &server);
    if (!guard->listen(address, quint16(port)))
        return failure(QStringLiteral("cannot listen on %1: %2").arg(listen, guard->errorString()));
    server.bind(guard);
    std::printf("velmora-service: listening on http://%s:%u\n",
                address.protocol() == QAbstractSocket::IPv6Protocol
                    ? ('[' + host + ']').toUtf8().constData()
                    : host.toUtf8().constData(),
                guard->serverPort());
    std::fflush(stdout);
    // SIGTERM and SIGINT end the service cleanly (systemd stop, Ctrl+C).
    for (int signal : {SIGTERM, SIGINT})
        std::signal(signal, [](int) { QCoreApplication::quit(); });
    return QCoreApplication::exec();
}

} // namespace

int runCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption listen(QStringLiteral("listen"), QString(), QStringLiteral("address"),
                                    QStringLiteral("127.0.0.1:8080"));
    const QCommandLineOption database(QStringLiteral("database"), QString(), QStringLiteral("url"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption help(QStringList{QStringLiteral("help"), QStringLiteral("h")});
    parser.addOptions({listen, database, json, help});
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    if (parser.isSet(help)) {
        out(QString::fromLatin1(kUsage));
        return 0;
    }
    const QStringList words = parser.positionalArguments();
    const QString command = words.value(0);
    const qsizetype wanted = command == QLatin1String("reply")          ? 3
                             : command == QLatin1String("conversation") ? 2
                                                                        : 1;
    static const QStringList known{"serve", "devices", "conversation", "reply", "crashes"};
    if (!known.contains(command))
        return usage(command.isEmpty()
                         ? QStringLiteral("no command")
                         : QStringLiteral("unknown command \"%1\"").arg(terminalSafe(command)));
    if (words.size() != wanted)
        return usage(QStringLiteral("wrong number of arguments for %1").arg(command));

    QString error;
    std::optional<Store> store =
        Store::open(parser.isSet(database) ? parser.value(database) : defaultDatabase(), &error);
    if (!store)
        return failure(error);

    if (command == QLatin1String("serve"))
        return serve(*store, parser.value(listen));

    if (command == QLatin1String("reply")) {
        if (!store->deviceExists(words[1]))
            return failure(QStringLiteral("no device \"%1\"").arg(words[1]));
        const std::optional<qint64> id = store->addMakerMessage(words[1], words[2]);
        if (!id)
            return failure(store->lastError());
        out(QString::number(*id) + QLatin1Char('\n'));
        return 0;
    }

    if (command == QLatin1String("devices")) {
        const auto devices = store->devices();
        if (!devices)
            return failure(store->lastError());
        QJsonArray array;
        for (const Store::Device& d : *devices) {
            if (parser.isSet(json))
                array.append(QJsonObject{{"id", d.id},
                                         {"firstSeen", d.firstSeen.toString(Qt::ISODate)},
                                         {"lastSeen", d.lastSeen.toString(Qt::ISODate)},
                                         {"version", d.version},
                                         {"system", d.system},
                                         {"unread", d.unread}});
            else
                out(QStringLiteral("%1  %2  v%3  last seen %4, first %5%6\n")
                        .arg(terminalSafe(d.id), terminalSafe(d.system), terminalSafe(d.version),
                             when(d.lastSeen), when(d.firstSeen),
                             d.unread ? QStringLiteral(", %1 unread").arg(d.unread) : QString()));
        }
        if (parser.isSet(json))
            printJson(array);
        else if (devices->isEmpty())
            out(QStringLiteral("no devices yet\n"));
        return 0;
    }

    if (command == QLatin1String("conversation")) {
        if (!store->deviceExists(words[1]))
            return failure(QStringLiteral("no device \"%1\"").arg(words[1]));
        const auto entries = store->conversation(words[1]);
        if (!entries)
            return failure(store->lastError());
        QJsonArray array;
        for (const Store::Entry& e : *entries) {
            if (parser.isSet(json)) {
                QJsonObject o{{"from", e.kind == QLatin1String("maker") ? "maker" : "user"},
                              {"id", e.id},
                              {"text", e.text},
                              {"at", e.at.toString(Qt::ISODate)}};
                if (!e.email.isEmpty())
                    o.insert("email", e.email);
                if (e.kind == QLatin1String("maker"))
                    o.insert("acknowledged", e.acknowledged);
                array.append(o);
                continue;
            }
            const QString who =
                e.kind == QLatin1String("maker")
                    ? QStringLiteral("maker #%1%2")
                          .arg(e.id)
                          .arg(e.acknowledged ? QStringLiteral(", read")
                                              : QStringLiteral(", not read yet"))
                    : QStringLiteral("user") +
                          (e.email.isEmpty()
                               ? QString()
                               : QStringLiteral(" <") + terminalSafe(e.email) + QLatin1Char('>'));
            out(QStringLiteral("%1  %2\n    %3\n")
                    .arg(when(e.at), who, terminalSafe(e.text, QStringLiteral("    "))));
        }
        if (parser.isSet(json))
            printJson(array);
        return 0;
    }

    // crashes
    const auto groups = store->crashGroups();
    if (!groups)
        return failure(store->lastError());
    QJsonArray array;
    for (const Store::CrashGroup& g : *groups) {
        if (parser.isSet(json)) {
            array.append(QJsonObject{{"signature", g.signature},
                                     {"kind", g.kind},
                                     {"message", g.message},
                                     {"count", g.count},
                                     {"versions", QJsonArray::fromStringList(g.versions)},
                                     {"lastSeen", g.lastSeen.toString(Qt::ISODate)}});
            continue;
        }
        out(QStringLiteral("%1  %2 x  %3: %4\n    versions %5, last %6\n")
                .arg(g.signature)
                .arg(g.count)
                .arg(terminalSafe(g.kind),
                     terminalSafe(g.message.left(200), QStringLiteral("    ")),
                     terminalSafe(g.versions.join(QStringLiteral(", "))), when(g.lastSeen)));
    }
    if (parser.isSet(json))
        printJson(array);
    else if (groups->isEmpty())
        out(QStringLiteral("no crashes yet\n"));
    return 0;
}
