#include "Commands.h"

#include "CommandOutput.h"
#include "MakerCommands.h"
#include "TerminalText.h"
#include "http/RequestGuard.h"
#include "http/ServiceRoutes.h"
#include "store/Store.h"
#include "store/StorePool.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QHttpServer>
#include <QStandardPaths>

#include <csignal>
#include <cstdio>

namespace {

const char* const kUsage =
    "usage: velmora-service serve [--listen ADDRESS:PORT] [--database URL]\n"
    "       velmora-service devices [--json] [--database URL]\n"
    "       velmora-service conversation DEVICE [--json] [--database URL]\n"
    "       velmora-service reply DEVICE TEXT [--database URL]\n"
    "       velmora-service retract MESSAGE-ID [--database URL]\n"
    "       velmora-service crashes [--json] [--database URL]\n"
    "       velmora-service crash GROUP [--json] [--database URL]\n"
    "DEVICE: an id, or its first 8 characters or more, in any case.\n"
    "TEXT: 1 to 4000 characters, not only blanks (what the application shows).\n"
    "URL: sqlite:PATH (default: a file in the user's data folder) or\n"
    "     postgresql://user[:password]@host[:port]/dbname\n";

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
    StorePool stores(store.url(), store.isPostgres());
    ServiceRoutes routes(server, stores);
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
    // Each command and how many words it takes, itself included.
    static const QHash<QString, qsizetype> known{{"serve", 1}, {"devices", 1}, {"conversation", 2},
                                                 {"reply", 3}, {"retract", 2}, {"crashes", 1},
                                                 {"crash", 2}};
    if (!known.contains(command))
        return usage(command.isEmpty()
                         ? QStringLiteral("no command")
                         : QStringLiteral("unknown command \"%1\"").arg(terminalSafe(command)));
    if (words.size() != known.value(command))
        return usage(QStringLiteral("wrong number of arguments for %1").arg(command));

    QString error;
    std::optional<Store> store =
        Store::open(parser.isSet(database) ? parser.value(database) : defaultDatabase(), &error);
    if (!store)
        return failure(error);

    const bool asJson = parser.isSet(json);
    if (command == QLatin1String("serve")) {
        // Said now and not as a 503 to every request.
        if (!store->checkWritable())
            return failure(store->lastError());
        return serve(*store, parser.value(listen));
    }
    if (command == QLatin1String("devices"))
        return MakerCommands::devices(*store, asJson);
    if (command == QLatin1String("conversation"))
        return MakerCommands::conversation(*store, words[1], asJson);
    if (command == QLatin1String("reply"))
        return MakerCommands::reply(*store, words[1], words[2]);
    if (command == QLatin1String("retract"))
        return MakerCommands::retract(*store, words[1]);
    if (command == QLatin1String("crash"))
        return MakerCommands::crash(*store, words[1], asJson);
    return MakerCommands::crashes(*store, asJson);
}
