// The off-site copies' rules that need no repository: the settings section, the retention, the key
// file, the list of snapshots restic gives, the record of the last copy and the faults' messages.
#include "admin/Health.h"
#include "admin/HealthMetrics.h"
#include "common/TestDb.h"
#include "common/TestFiles.h"
#include "platform/Offsite.h"
#include "platform/Restic.h"
#include "platform/TarReader.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QProcess>

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

// A folder only its owner (root, the suite's user) may change, as a privileged run takes its settings from.
QString ownFolder() {
    const QString f = TestDb::newFolder();
    ::chmod(QFile::encodeName(f).constData(), 0755);
    return f;
}

TEST(OffsiteSettings, TheSectionWithItsDefaultsAndItsMistakes) {
    const QString folder = ownFolder();
    const QString ini = folder + "firma1.ini";
    TestFiles::write(ini, "[Ogolne]\r\nsciezka=/srv/qk\r\n");
    Offsite::Settings s = Offsite::read(ini);
    EXPECT_FALSE(s.configured);
    EXPECT_EQ(s.company, QStringLiteral("firma1"));

    TestFiles::write(
        ini,
        "[Ogolne]\r\nsciezka=/srv/qk\r\n[Zewnetrzna]\r\nrepozytorium=sftp:kopie:/qk\r\nklucz=firma1.key\r\n"
        "opcje=sftp.command=ssh -o BatchMode=yes kopie -s sftp; x.y=1\r\n");
    s = Offsite::read(ini);
    EXPECT_TRUE(s.configured);
    EXPECT_EQ(s.problem, QString());
    EXPECT_EQ(s.keyFile, folder + "firma1.key"); // beside the settings file
    EXPECT_EQ(s.warnHours, 26);
    EXPECT_EQ(s.stallSeconds, 120);
    EXPECT_EQ(s.options, QStringList({"sftp.command=ssh -o BatchMode=yes kopie -s sftp", "x.y=1"}));
    EXPECT_EQ(s.keyHint, QString()); // no key id written beside the key
    QByteArray hints = Offsite::withKeyHint({}, "sftp:inne:/qk", "0123abcd");
    hints = Offsite::withKeyHint(hints, "sftp:kopie:/qk", "dbe39f4e");
    hints =
        Offsite::withKeyHint(hints, "sftp:inne:/qk", "89ab4567"); // init again elsewhere: its line replaced
    EXPECT_EQ(hints.count('\n'), 2);
    TestFiles::write(folder + "firma1.key.id", hints);
    EXPECT_EQ(Offsite::read(ini).keyHint, QStringLiteral("dbe39f4e"));
    EXPECT_EQ(Offsite::keyHintOf(hints, "sftp:inne:/qk"), QStringLiteral("89ab4567"));
    EXPECT_EQ(Offsite::keyHintOf(hints, "sftp:trzecie:/qk"), QString());
    EXPECT_EQ(Offsite::keyHintOf("--remove-all 0123456789abcdef\n", "sftp:kopie:/qk"), QString());

    for (const char *bad : {"ostrzegaj=zero", "ostrzegaj=0", "limit=2", "zachowaj=7x", "zachowaj=7d 2d"}) {
        TestFiles::write(ini, QByteArray("[Zewnetrzna]\r\nrepozytorium=/mnt/usb\r\n") + bad + "\r\n");
        EXPECT_TRUE(Offsite::read(ini).problem.contains(QStringLiteral("sekcja [Zewnetrzna]"))) << bad;
    }
    // Under a unit the key is its credential, whatever klucz= says.
    qputenv("CREDENTIALS_DIRECTORY", folder.toLocal8Bit());
    TestFiles::write(folder + "offsite-key", "k");
    TestFiles::write(ini, "[Zewnetrzna]\r\nrepozytorium=/mnt/usb\r\nklucz=/etc/qkadmin/firma1.key\r\n");
    EXPECT_EQ(Offsite::read(ini).keyFile, folder + "/offsite-key");
    EXPECT_FALSE(Offsite::keyWithheld());
    QFile::remove(folder + "offsite-key"); // the backup unit: credentials, but not this key
    EXPECT_TRUE(Offsite::keyWithheld());
    qunsetenv("CREDENTIALS_DIRECTORY");
    EXPECT_FALSE(Offsite::keyWithheld());
}

TEST(OffsiteSettings, RetentionBecomesResticsKeepOptions) {
    const struct {
        const char *retention;
        QStringList options;
    } cases[] = {
        {"7d 4w 12m", {"--keep-daily", "7", "--keep-weekly", "4", "--keep-monthly", "12"}},
        {" 48h  2y ", {"--keep-hourly", "48", "--keep-yearly", "2"}},
        {"10", {"--keep-last", "10"}},
        {"3D", {"--keep-daily", "3"}},
        {"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Offsite::retentionOptions(QString::fromLatin1(c.retention)),
                  std::optional<QStringList>(c.options))
            << c.retention;
    for (const char *bad : {"0d", "-1d", "7d,4w", "tydzień", "7d 7d"})
        EXPECT_FALSE(Offsite::retentionOptions(QString::fromUtf8(bad))) << bad;
}

TEST(OffsiteSettings, AKeyFileOthersMayReadIsRefused) {
    const QString key = ownFolder() + "klucz";
    EXPECT_TRUE(Offsite::keyFileProblem(key).startsWith(QStringLiteral("brak pliku klucza")));
    TestFiles::write(key, "sekret");
    for (const auto mode : {0644, 0640, 0604, 0660, 0602}) {
        ::chmod(QFile::encodeName(key).constData(), mode_t(mode));
        EXPECT_TRUE(Offsite::keyFileProblem(key).contains(QStringLiteral("mogą czytać lub zmieniać inni")))
            << std::oct << mode;
    }
    ::chmod(QFile::encodeName(key).constData(), 0600);
    EXPECT_EQ(Offsite::keyFileProblem(key), QString());
    ::chmod(QFile::encodeName(key).constData(), 0400);
    EXPECT_EQ(Offsite::keyFileProblem(key), QString());
    // Root's run: the key must be root's, in folders no one else may change (a sticky one may be shared).
    ASSERT_EQ(::geteuid(), 0u) << "the suite runs as root";
    ASSERT_EQ(::chown(QFile::encodeName(key).constData(), 65534, 0), 0);
    EXPECT_TRUE(Offsite::keyFileProblem(key).contains(QStringLiteral("nie należy do użytkownika root")))
        << Offsite::keyFileProblem(key).toStdString();
    ASSERT_EQ(::chown(QFile::encodeName(key).constData(), 0, 0), 0);
    const QByteArray folder = QFile::encodeName(QFileInfo(key).path());
    ::chmod(folder.constData(), 0775);
    EXPECT_TRUE(Offsite::keyFileProblem(key).contains(QStringLiteral("może w nim podmieniać pliki")))
        << Offsite::keyFileProblem(key).toStdString();
    ::chmod(folder.constData(), 01777);
    EXPECT_EQ(Offsite::keyFileProblem(key), QString());
    TestFiles::write(key, "");
    EXPECT_TRUE(Offsite::keyFileProblem(key).contains(QStringLiteral("jest pusty")));
}

TEST(OffsiteSettings, RootRunsNoProgramAndReadsNoFileOthersMayChange) {
    const QString mine = ownFolder(), shared = TestDb::newFolder(); // 0755 and 0777
    for (const QString &f : {mine, shared}) {
        TestFiles::write(f + "ssh", "#!/bin/sh\n");
        ::chmod(QFile::encodeName(f + "ssh").constData(), 0755);
        TestFiles::write(f + "ssh_config", "Host x\n");
    }
    EXPECT_EQ(Offsite::optionsProblem({"sftp.command=ssh -F " + mine + "ssh_config kopie -s sftp",
                                       "rclone.program=" + mine + "ssh", "x.y=1"}),
              QString());
    for (const QString &bad : {"sftp.command=" + shared + "ssh kopie -s sftp",
                               "sftp.command=ssh -F " + shared + "ssh_config kopie",
                               "sftp.command=ssh -F" + shared + "ssh_config kopie",
                               "sftp.command=ssh -o ProxyCommand=" + shared + "ssh kopie",
                               QString("rclone.program=nieistniejacy-program")})
        EXPECT_FALSE(Offsite::optionsProblem({bad}).isEmpty()) << bad.toStdString();
    ::chmod(QFile::encodeName(mine + "ssh").constData(), 0775); // the file itself the group's
    EXPECT_TRUE(Offsite::optionsProblem({"rclone.program=" + mine + "ssh"}).contains("grupa"));

    // A settings file others could replace orders nothing: its section is refused whole.
    const QString ini = shared + "firma1.ini";
    const QByteArray text = "[Zewnetrzna]\r\nrepozytorium=/mnt/usb\r\nklucz=/etc/k\r\n";
    EXPECT_TRUE(
        Offsite::fromText(text, ini).problem.contains(QStringLiteral("plik ustawień może podmienić")));
    EXPECT_EQ(Offsite::fromText(text, mine + "firma1.ini").problem, QString());
    const QByteArray runs = text + "opcje=sftp.command=" + shared.toUtf8() + "ssh\r\n";
    EXPECT_TRUE(Offsite::fromText(runs, mine + "firma1.ini").problem.contains(QStringLiteral("nie wykona")));
}

TEST(OffsiteSettings, APasswordInALocationIsNeverShown) {
    EXPECT_EQ(Offsite::shownLocation("rest:http://kopie:Tajne1@127.0.0.1:8000/firma/"),
              QStringLiteral("rest:http://kopie:***@127.0.0.1:8000/firma/"));
    for (const char *plain :
         {"/mnt/usb/qk", "sftp:kopie:/srv/qk", "rest:http://127.0.0.1:8000/", "s3:s3.amazonaws.com/qk"})
        EXPECT_EQ(Offsite::shownLocation(plain), QString::fromLatin1(plain));
}

TEST(OffsiteSnapshots, ResticsListNewestFirst) {
    const QByteArray json =
        R"([{"time":"2026-12-07T22:00:00.123456789+01:00","paths":["/srv/qk/bazaqk.abk","/srv/qk/bazaqk.abk.sha256"],)"
        R"("hostname":"biuro","tags":["qkadmin","firma=firma1","rozmiar=90700000","baza=/srv/qk/bazaqk.adb"],)"
        R"("id":"aaaa1111bbbb","short_id":"aaaa1111"},)"
        R"({"time":"2026-12-08T22:00:00Z","paths":["/srv/qk/bazaqk.abk"],"hostname":"biuro","tags":["qkadmin"],)"
        R"("id":"cccc2222dddd","short_id":"cccc2222"}])"
        "\n";
    const auto list = Restic::parseSnapshots(json);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2);
    EXPECT_EQ(list->at(0).shortId, QStringLiteral("cccc2222"));
    EXPECT_EQ(list->at(0).time, QDateTime(QDate(2026, 12, 8), QTime(22, 0), Qt::UTC));
    EXPECT_EQ(list->at(1).time, QDateTime(QDate(2026, 12, 7), QTime(21, 0, 0, 123), Qt::UTC));
    EXPECT_EQ(list->at(1).tag("rozmiar"), QStringLiteral("90700000"));
    EXPECT_EQ(list->at(1).tag("firma"), QStringLiteral("firma1"));
    EXPECT_EQ(list->at(0).tag("firma"), QString());
    EXPECT_EQ(Restic::parseSnapshots("[]\n")->size(), 0);
    EXPECT_FALSE(Restic::parseSnapshots("Fatal: wrong password or no key found"));
    EXPECT_EQ(Offsite::companyTag("a,b"), QStringLiteral("firma=a_b"));
}

TEST(OffsiteRetention, OnlyTheCompanysCopiesCountDatedAsTheyWereMade) {
    auto copy = [](const char *id, const QDateTime &made, bool backup = true) {
        Restic::Snapshot s;
        s.id = s.shortId = QString::fromLatin1(id);
        s.time = made;
        s.tags = QStringList{"qkadmin", "firma=firma1", "czas=2026-12-01T21:00:00Z"};
        s.paths = QStringList{"/srv/qk/bazaqk.abk"};
        if (backup)
            s.paths << "/srv/qk/bazaqk.abk.sha256";
        return s;
    };
    const QDateTime day(QDate(2026, 12, 9), QTime(22, 0));
    EXPECT_TRUE(Offsite::holdsBackup(copy("a", day)));
    EXPECT_FALSE(Offsite::holdsBackup(copy("a", day, false))); // restic by hand, the company's tags
    EXPECT_EQ(Offsite::backupTime(copy("a", day)), QDateTime(QDate(2026, 12, 1), QTime(21, 0), Qt::UTC));
    Restic::Snapshot untagged = copy("a", day);
    untagged.tags.removeLast();
    EXPECT_EQ(Offsite::backupTime(untagged), day); // an older copy: its snapshot's date

    // Newest first: two in one day, one a day earlier, one a week earlier.
    const QList<Restic::Snapshot> list{copy("d1", day.addSecs(3600)), copy("d0", day),
                                       copy("c", day.addDays(-1)), copy("b", day.addDays(-8)),
                                       copy("a", day.addDays(-40))};
    EXPECT_EQ(Offsite::forgotten(list, {"--keep-last", "2"}), QStringList({"c", "b", "a"}));
    EXPECT_EQ(Offsite::forgotten(list, {"--keep-daily", "2"}), QStringList({"d0", "b", "a"}));
    EXPECT_EQ(Offsite::forgotten(list, {"--keep-daily", "1", "--keep-weekly", "2"}),
              QStringList({"d0", "c", "a"}));
    EXPECT_EQ(Offsite::forgotten(list, {"--keep-monthly", "12"}), QStringList({"d0", "c", "b"}));
    EXPECT_EQ(Offsite::forgotten(list, {}), QStringList());
}

TEST(OffsiteRecord, TheLastCopyReadsBackAndAGarbledOneIsNone) {
    const QString backup = TestDb::newFolder() + "bazaqk.abk";
    EXPECT_FALSE(Offsite::readRecord(backup));
    const QDateTime t(QDate(2026, 12, 8), QTime(22, 0), Qt::UTC);
    Offsite::writeRecord(backup, {"3c8edf0a", t, 3400000, 90700000});
    const auto r = Offsite::readRecord(backup);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->snapshot, QStringLiteral("3c8edf0a"));
    EXPECT_EQ(r->time, t);
    EXPECT_EQ(r->added, 3400000);
    EXPECT_EQ(r->total, 90700000);
    TestFiles::write(Offsite::recordFileName(backup), "migawka=\nczas=wczoraj\n");
    EXPECT_FALSE(Offsite::readRecord(backup));
}

TEST(OffsiteFaults, EachFaultIsSaidInPolish) {
    auto said = [](std::initializer_list<const char *> errors, int exitCode, bool stalled = false,
                   bool recorded = false) {
        Restic::Result r;
        r.started = true;
        r.exitCode = exitCode;
        r.stalled = stalled;
        r.stallSeconds = 30;
        for (const char *e : errors)
            r.errors << QString::fromLatin1(e);
        return Restic::problem(r, "rest:http://u:***@host/", "/etc/qkadmin/firma1.key", recorded);
    };
    EXPECT_TRUE(said({"Fatal: wrong password or no key found"}, 1)
                    .startsWith(QStringLiteral("Klucz z pliku /etc/qkadmin/firma1.key nie otwiera")));
    EXPECT_TRUE(said({"Save(<data/1234>) returned error: write /mnt/x: no space left on device"}, 1)
                    .startsWith(QStringLiteral("Brak miejsca")));
    EXPECT_TRUE(
        said({"unable to create lock in backend: repository is already locked exclusively by PID 7 on "
              "biuro by root (UID 0, GID 0)"},
             1)
            .contains(QStringLiteral("która wciąż trwa (inna kopia, sprawdzanie lub usuwanie starych kopii: "
                                     "proces 7 na komputerze biuro, użytkownik root)")));
    EXPECT_TRUE(
        said({"Fatal: create repository at /mnt/ro failed: mkdir /mnt/ro/keys: read-only file system"}, 1)
            .contains(QStringLiteral("jest tylko do odczytu")));
    EXPECT_TRUE(said({"Fatal: unable to open config file: dial tcp 127.0.0.1:1: connect: connection refused",
                      "Is there a repository at the following location?"},
                     1)
                    .startsWith(QStringLiteral("Repozytorium rest:http://u:***@host/ jest nieosiągalne")));
    EXPECT_TRUE(said({"Fatal: unable to open config file: stat /mnt/usb/config: no such file or directory",
                      "Is there a repository at the following location?"},
                     1)
                    .contains(QStringLiteral("nie ma repozytorium kopii")));
    // Copies were sent there: the repository went away, and making a new one is no advice.
    const QString away =
        said({"Fatal: unable to open config file: stat /mnt/usb/config: no such file or directory",
              "Is there a repository at the following location?"},
             1, false, true);
    EXPECT_TRUE(away.contains(QStringLiteral("nie jest tam, gdzie było")) && !away.contains("offsite init"))
        << away.toStdString();
    EXPECT_TRUE(away.endsWith(QStringLiteral("\r(restic: Is there a repository at the following location?)")))
        << away.toStdString();
    const QString denied =
        said({"Fatal: unable to open config file: open /mnt/r/config: permission denied"}, 1);
    EXPECT_TRUE(denied.startsWith(QStringLiteral("Brak uprawnień do repozytorium"))) << denied.toStdString();
    EXPECT_TRUE(said({"Fatal: config cannot be loaded: ciphertext verification failed"}, 1)
                    .contains(QStringLiteral("jego pliku config nie można wczytać")));
    // Gone is not damage; a missing pack is.
    Restic::Result lockGone;
    lockGone.errors << "error in cleanup handler: chmod /r/locks/ab12: no such file or directory";
    EXPECT_TRUE(Restic::gone(lockGone));
    Restic::Result packGone;
    packGone.errors << "Load(<data/ab12>) returned error: open /r/data/ab/ab12: no such file or directory";
    EXPECT_FALSE(Restic::gone(packGone));
    EXPECT_TRUE(said({}, -2, true).contains(QStringLiteral("przez 30 s nic nie zostało przesłane")));
    Restic::Result none;
    EXPECT_TRUE(Restic::problem(none, "x", "k").contains(QStringLiteral("zainstaluj pakiet restic")));
}

TEST(OffsiteHealth, AgeWarnsPastTheLimitAndUnknownWhenUnreachable) {
    Health::Facts f;
    f.now = QDateTime(QDate(2026, 12, 9), QTime(12, 0));
    f.backupWritten = f.now.addSecs(-3600);
    f.freeBytes = 1 << 30;
    auto poza = [&](const Health::OffsiteFacts &o) {
        f.offsite = o;
        const QList<Health::Finding> all = Health::evaluate(f, {});
        EXPECT_EQ(all.last().check, QStringLiteral("poza"));
        return all.last();
    };
    Health::OffsiteFacts o;
    o.repository = "/mnt/usb";
    o.newestId = "3c8edf0a";
    o.copies = 3;
    o.warnHours = 26;
    o.newest = f.now.addSecs(-25 * 3600);
    EXPECT_EQ(poza(o).level, Health::Level::Ok);
    o.newest = f.now.addSecs(-27 * 3600);
    EXPECT_EQ(poza(o).level, Health::Level::Warning);
    o.newest = f.now.addSecs(-53 * 3600);
    EXPECT_EQ(poza(o).level, Health::Level::Critical);
    o.newest = f.now.addSecs(48 * 3600); // a clock that ran ahead dated it
    EXPECT_EQ(poza(o).level, Health::Level::Warning);
    EXPECT_TRUE(poza(o).text.contains(QStringLiteral("data z przyszłości: za 48,0 h")))
        << poza(o).text.toStdString();
    EXPECT_FALSE(poza(o).text.contains(QStringLiteral("-48"))) << poza(o).text.toStdString();
    o.newest.reset();
    EXPECT_EQ(poza(o).level, Health::Level::Critical); // no copy of this company at all
    o.unreachable = true;
    o.problem = "repozytorium /mnt/usb nie odpowiedziało w ciągu 8.5 s";
    EXPECT_EQ(poza(o).level, Health::Level::Unknown);
    EXPECT_EQ(poza(o).text, o.problem);
    f.offsite.reset();
    EXPECT_EQ(Health::evaluate(f, {}).size(), 6); // no section: no check

    // The metrics: the age, and the bytes only when this machine's record names the newest copy.
    Health::OffsiteFacts m;
    m.newest = f.now.addSecs(-7200);
    m.added = 3400000;
    m.total = 90700000;
    f.offsite = m;
    const QHash<QString, double> samples =
        HealthMetrics::parse(HealthMetrics::exposition({{"firma1", &f, Health::evaluate(f, {})}}));
    EXPECT_EQ(samples.value("qkadmin_offsite_age_seconds{company=\"firma1\"}"), 7200);
    EXPECT_EQ(samples.value("qkadmin_offsite_bytes{company=\"firma1\",kind=\"added\"}"), 3400000);
    EXPECT_EQ(samples.value("qkadmin_offsite_bytes{company=\"firma1\",kind=\"total\"}"), 90700000);
    EXPECT_EQ(samples.value("qkadmin_check_status{company=\"firma1\",check=\"poza\"}", -1), 0);
}

TEST(OffsiteTar, TheFilesOfADumpComeWholeFromAnyPieces) {
    // Archives made by GNU tar in the formats restic's dump and others write: ustar, PAX (a path with
    // Polish letters, past 100 bytes) and GNU long names.
    const QString folder = TestDb::newFolder();
    const QString deep = "Księgowość/" + QString(120, 'a') + "/";
    QDir().mkpath(folder + deep);
    QByteArray big;
    for (int i = 0; i < 3000; ++i)
        big += QByteArray::number(i * 7919) + ' ';
    TestFiles::write(folder + deep + "bazaqk.abk", big);
    TestFiles::write(folder + deep + "bazaqk.abk.sha256", "# bazaqk.abk\n");
    for (const char *format : {"ustar", "pax", "gnu"}) {
        const QString archive = folder + format + ".tar";
        QProcess tar;
        tar.setWorkingDirectory(folder);
        tar.start("tar", {"--format", format, "-cf", archive, deep.section('/', 0, 0)});
        ASSERT_TRUE(tar.waitForFinished());
        const QByteArray bytes = TestFiles::read(archive);
        if (QByteArray(format) == "ustar") { // ustar cannot hold this path: a name of its own then
            EXPECT_NE(tar.exitCode(), 0);
            continue;
        }
        ASSERT_EQ(tar.exitCode(), 0) << format;
        QHash<QString, QByteArray> files;
        QString current;
        TarReader reader(
            [&](const QString &path, qint64) {
                current = path;
                return true;
            },
            [&](const char *d, qint64 n) {
                files[current].append(d, n);
                return true;
            });
        for (qsizetype at = 0; at < bytes.size(); at += 7)
            ASSERT_TRUE(reader.feed(bytes.constData() + at, std::min<qsizetype>(7, bytes.size() - at)))
                << reader.error().toStdString();
        EXPECT_TRUE(reader.complete()) << format;
        EXPECT_EQ(files.value(deep + "bazaqk.abk"), big) << format;
        EXPECT_EQ(files.value(deep + "bazaqk.abk.sha256"), QByteArray("# bazaqk.abk\n")) << format;

        TarReader cut([](const QString &, qint64) { return true; },
                      [](const char *, qint64) { return true; });
        cut.feed(bytes.constData(), bytes.size() / 2);
        EXPECT_FALSE(cut.complete()) << format;
        QByteArray garbled = bytes;
        garbled[148] = char(garbled[148] ^ 1); // the first header's checksum
        TarReader bad([](const QString &, qint64) { return true; },
                      [](const char *, qint64) { return true; });
        EXPECT_FALSE(bad.feed(garbled.constData(), garbled.size()));
        EXPECT_TRUE(bad.error().contains("nagłówek")) << bad.error().toStdString();
    }
}

TEST(OffsiteTar, ABackupOf8GiBOrMoreComesWholeWithItsSizeFromAPaxRecordOrBase256) {
    // A sparse file past the ustar size field's 8 GiB, its last bytes marked: GNU tar's PAX form writes its
    // size in a PAX record alone, as restic's dump does ("19 size=8589934692", the header's field 0).
    const QString folder = TestDb::newFolder();
    const qint64 size = (qint64(8) << 30) + 100;
    {
        QFile f(folder + "bazaqk.abk");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size));
        ASSERT_TRUE(f.seek(size - 6));
        ASSERT_EQ(f.write("KONIEC"), 6);
    }
    qint64 announced = -1, got = 0;
    QByteArray tail;
    TarReader reader(
        [&](const QString &path, qint64 n) {
            EXPECT_EQ(path, QStringLiteral("bazaqk.abk"));
            announced = n;
            return true;
        },
        [&](const char *d, qint64 n) {
            got += n;
            tail = (tail + QByteArray(d + std::max<qint64>(0, n - 6), std::min<qint64>(n, 6))).right(6);
            return true;
        });
    const QByteArray command = "tar -C " + QFile::encodeName(folder) + " --format posix -cf - bazaqk.abk";
    FILE *tar = ::popen(command.constData(), "r");
    ASSERT_NE(tar, nullptr);
    QByteArray buf(1 << 20, Qt::Uninitialized);
    size_t n;
    bool fed = true;
    while (fed && (n = ::fread(buf.data(), 1, size_t(buf.size()), tar)) > 0)
        fed = reader.feed(buf.constData(), qint64(n));
    EXPECT_EQ(::pclose(tar), 0);
    EXPECT_TRUE(fed) << reader.error().toStdString();
    EXPECT_TRUE(reader.complete());
    EXPECT_EQ(announced, size);
    EXPECT_EQ(got, size);
    EXPECT_EQ(tail, QByteArray("KONIEC"));

    // GNU's base-256 size field (its own form past 8 GiB), on a small file: the field rewritten so, the
    // header's checksum made again.
    TestFiles::write(folder + "maly", "0123456789");
    QProcess gnu;
    gnu.setWorkingDirectory(folder);
    gnu.start("tar", {"--format", "gnu", "-cf", "-", "maly"});
    ASSERT_TRUE(gnu.waitForFinished());
    QByteArray bytes = gnu.readAllStandardOutput();
    ASSERT_GE(bytes.size(), 1024);
    QByteArray field(12, '\0');
    field[0] = char(0x80);
    field[11] = 10;
    bytes.replace(124, 12, field);
    bytes.replace(148, 8, QByteArray(8, ' '));
    int sum = 0;
    for (int i = 0; i < 512; ++i)
        sum += quint8(bytes[i]);
    bytes.replace(148, 8, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    QByteArray small;
    qint64 smallSize = -1;
    TarReader base256(
        [&](const QString &, qint64 n) {
            smallSize = n;
            return true;
        },
        [&](const char *d, qint64 k) {
            small.append(d, k);
            return true;
        });
    EXPECT_TRUE(base256.feed(bytes.constData(), bytes.size())) << base256.error().toStdString();
    EXPECT_TRUE(base256.complete());
    EXPECT_EQ(smallSize, 10);
    EXPECT_EQ(small, QByteArray("0123456789"));
    bytes[124] = char(0xff); // a negative size: no size
    bytes.replace(148, 8, QByteArray(8, ' '));
    sum = 0;
    for (int i = 0; i < 512; ++i)
        sum += quint8(bytes[i]);
    bytes.replace(148, 8, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    TarReader negative([](const QString &, qint64) { return true; },
                       [](const char *, qint64) { return true; });
    EXPECT_FALSE(negative.feed(bytes.constData(), bytes.size()));
    EXPECT_TRUE(negative.error().contains("rozmiar")) << negative.error().toStdString();
}
