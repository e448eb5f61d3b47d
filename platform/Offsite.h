#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "platform/Restic.h"

#include <optional>

// The off-site copies of a company's backups: where they go (the section [Zewnetrzna] of its settings
// file), the key that opens them, how many are kept, and what the last copy sent. Plain rules over
// the settings and files; the copy itself runs restic (platform/Restic.h).
namespace Offsite {

struct Settings {
    bool configured = false; // the section names a repository
    QString repository;      // "repozytorium": a folder, sftp:..., rest:..., s3:..., rclone:...
    QString keyFile;         // "klucz": the file holding the repository's key
    QString keyHint;         // which of the repository's keys it is (restic's key id), from keyHintFile
    QString keyHintFile;     // "klucz" and ".id" beside it: written by init, no secret, a line per repository
    QString retention;       // "zachowaj": e.g. "7d 4w 12m"; empty keeps every copy
    int warnHours = 26;      // "ostrzegaj": monitoring warns past this age, critical past twice it
    int stallSeconds = 120;  // "limit": a run that moves nothing for this long is given up
    QStringList options;     // "opcje": restic's extended options (-o), separated by ';'
    QString company;         // the settings file's name without .ini: what the copies are tagged with
    QString problem;         // what is wrong with the section, in Polish; empty when it can be used
    bool recorded = false;   // not read here: a copy of this company was recorded as sent from this machine
};

// The section of settingsFile. The key's file is the unit credential "offsite-key" when the
// program runs under a unit that loaded one, else "klucz".
Settings read(const QString &settingsFile);
// The same from text, the settings file's bytes as they were read once for the whole run (its [Ogolne]
// came from the same read). As root or the units' user, the settings file's folders, the key file and
// every file "opcje=" names or runs must be root's (or that user's) alone, or problem says whose they are.
Settings fromText(const QByteArray &text, const QString &settingsFile);

// Why a privileged run may not run restic's options: a program an option runs, or a file it names (an SSH
// configuration may itself run programs), that someone other than root or the units' user may change or
// put in its place; empty when none.
QString optionsProblem(const QStringList &options);

// The company a settings file stands for: its name without .ini ("setup" for setup.ini).
QString companyName(const QString &settingsFile);

// The tag every copy of company carries; copies without it are no copies of this company's.
QString companyTag(const QString &company);
constexpr const char *kProgramTag = "qkadmin";

// restic's forget options for a retention "7d 4w 12m" (h hours, d days, w weeks, m months, y years, a
// bare number: that many newest copies); nullopt, with why in problem, when it cannot be read.
std::optional<QStringList> retentionOptions(const QString &retention, QString *problem = nullptr);

// Why the key file may not be used, in Polish (missing, unreadable, not a plain file, readable by
// others than its owner, empty; in a privileged run also another owner's, or in a folder others may
// change); empty when it may.
QString keyFileProblem(const QString &keyFile);

// A copy of this program's: a snapshot holding bazaqk.abk with its digest (restic alone can make a
// snapshot with the company's tags and anything in it; such a one is no copy, and retention never counts it).
bool holdsBackup(const Restic::Snapshot &s);
// When the backup a copy holds was made: its tag "czas=" (the copy itself is dated when it was made);
// the snapshot's own time for a copy without it.
QDateTime backupTime(const Restic::Snapshot &s);
constexpr const char *kBackupTimeTag = "czas";
// The ids of the copies (newest first, dated as they were made) that the retention's keep options
// (retentionOptions) no longer keep, by restic's own rules: each rule keeps the newest copy of each of its
// last N hours, days, ISO weeks, months or years that have one ("--keep-last N": the newest N); a copy any
// rule keeps stays. Empty options keep all.
QStringList forgotten(const QList<Restic::Snapshot> &copies, const QStringList &keepOptions);

// A repository location as the operator is shown it: a password in it ("rest:http://user:secret@host/")
// hidden.
QString shownLocation(const QString &repository);

// The folder of a repository on this machine (a plain path or "local:PATH"), ending without "/"; empty for
// a repository reached through a server.
QString localFolder(const QString &repository);

// The key id a hint file's text gives for repository, empty when none; the text with the id of repository's
// key set (a key file may open several repositories).
QString keyHintOf(const QByteArray &text, const QString &repository);
QByteArray withKeyHint(const QByteArray &text, const QString &repository, const QString &id);

// Whether this process runs under a unit that was given credentials but not the repository's key: a unit
// that may not reach the repository (the backup's own), whose health leaves the off-site copies to the
// off-site unit.
bool keyWithheld();

// Where restic keeps its cache: the unit's cache folder, else the user's.
QString cacheFolder();

// What the last copy of this machine sent, kept beside the backup for monitoring (health writes
// nothing and can read the repository's list of copies only).
struct Record {
    QString snapshot;  // restic's short id
    QDateTime time;    // the backup's time the copy carries
    qint64 added = -1; // bytes the copy added to the repository
    qint64 total = -1; // bytes of the files it holds
};
QString recordFileName(const QString &backupFile);
std::optional<Record> readRecord(const QString &backupFile);
void writeRecord(const QString &backupFile, const Record &record);

} // namespace Offsite
