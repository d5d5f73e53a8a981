/*
 * Checks the user-facing error texts in English, German and Italian. describeGitError turns a
 * GitOperationException into a sentence, and describeError maps any captured exception, git or
 * not, to a sentence. kindTexts builds the expected sentence for every GitErrorKind in all three
 * languages with two fixed arguments filled in. EveryKindInEveryLanguage walks that table and uses
 * isNetworkKindWithDetail to know which kinds must also end in a technical line. Further tests
 * cover the catch-all kind, trimming and omission of the technical line, missing arguments, each
 * non-git exception type, unknown or null exceptions, and German what() texts.
 */
#include "core/git/git_errors.h"
#include "core/platform/system_credentials.h"
#include "features/ai/ai_unavailable_exception.h"
#include "features/auth_profiles/missing_token_exception.h"
#include "features/auth_profiles/plain_http_exception.h"
#include "features/error_text/describe_error.h"
#include "features/hosting/remote_api_exception.h"
#include "features/ssh_keys/ssh_key_errors.h"
#include "l10n/app_localizations.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace zorvik;
using namespace Qt::StringLiterals;

namespace {

// One instance per language, shared read-only by every test below. The tests pass them as the
// AppLocalizations base, so the only difference between the three expectations of a case is which
// of these objects is passed in.
const AppLocalizationsEn en;
// German is also the language of the exceptions' own technical messages and what() strings in this
// file. German output alone therefore cannot show that a localization was used; the English and
// Italian expectations can.
const AppLocalizationsDe de;
// Italian uses «» quotes and typographic apostrophes, so its rows catch a wrong quote style that
// the English and German rows would not notice.
const AppLocalizationsIt it;

// One row of the expected-text table: a kind and the exact sentence describeGitError must return
// for it in each language, with the arguments already filled in.
struct KindTexts {
    // Identifies the row. EveryKindInEveryLanguage builds its exception from this kind and
    // compares the number of rows with the number of GitErrorKind values.
    GitErrorKind kind;
    QString en, de, it;
};

// Every kind's sentence in the three languages, filled with `first` and `second`.
std::vector<KindTexts> kindTexts(const QString& first, const QString& second) {
    // Placeholders are filled by plain concatenation, so each expected text shows where each
    // argument lands. Most kinds use only first and several use first and second. repoNotOwned
    // uses first twice, filterFailed puts second before first, and kinds such as emptyMessage
    // ignore both. stashFailed reads the same in all three languages. Row order carries no meaning
    // because each row is checked on its own; the test only compares the row count with the number
    // of kinds.
    return {
        {GitErrorKind::noCommits, u"There is no commit yet, so there are no branches either."_s,
         u"Es gibt noch keinen Commit, also auch keine Branches."_s,
         u"Non c’è ancora nessun commit, quindi nemmeno branch."_s},
        {GitErrorKind::mergeRunning, u"A merge is in progress. Please finish or abort it first."_s,
         u"Ein Merge läuft. Bitte zuerst abschließen oder abbrechen."_s,
         u"Un merge è in corso. Concludilo o annullalo prima."_s},
        {GitErrorKind::rebaseRunning, u"A rebase is in progress. Please continue or abort it first."_s,
         u"Ein Rebase läuft. Bitte zuerst fortsetzen oder abbrechen."_s,
         u"Un rebase è in corso. Continualo o annullalo prima."_s},
        {GitErrorKind::noRebaseRunning, u"No rebase is in progress."_s,
         u"Es läuft kein Rebase."_s,
         u"Nessun rebase in corso."_s},
        {GitErrorKind::branchMissing, u"The branch “"_s + first + u"” does not exist."_s,
         u"Den Branch „"_s + first + u"“ gibt es nicht."_s,
         u"Il branch «"_s + first + u"» non esiste."_s},
        {GitErrorKind::localBranchExists, u"A local branch “"_s + first + u"” already exists. Please switch to it."_s,
         u"Es gibt schon einen lokalen Branch „"_s + first + u"“. Bitte auf den wechseln."_s,
         u"Esiste già un branch locale «"_s + first + u"». Passa a quello."_s},
        {GitErrorKind::checkoutBlocked, u"Switching to “"_s + first + u"” is not possible because local changes are in the way. Please commit or discard them first. ("_s + second + u")"_s,
         u"Der Wechsel auf „"_s + first + u"“ ist nicht möglich, weil lokale Änderungen im Weg stehen. Bitte zuerst committen oder verwerfen. ("_s + second + u")"_s,
         u"Il passaggio a «"_s + first + u"» non è possibile perché le modifiche locali sono d’intralcio. Fai prima commit o scartale. ("_s + second + u")"_s},
        {GitErrorKind::invalidBranchName, u"“"_s + first + u"” is not a valid branch name."_s,
         u"„"_s + first + u"“ ist kein gültiger Branch-Name."_s,
         u"«"_s + first + u"» non è un nome di branch valido."_s},
        {GitErrorKind::invalidTagName, u"“"_s + first + u"” is not a valid tag name."_s,
         u"„"_s + first + u"“ ist kein gültiger Tag-Name."_s,
         u"«"_s + first + u"» non è un nome di tag valido."_s},
        {GitErrorKind::tagExists, u"The tag “"_s + first + u"” already exists."_s,
         u"Den Tag „"_s + first + u"“ gibt es schon."_s,
         u"Il tag «"_s + first + u"» esiste già."_s},
        {GitErrorKind::tagMissing, u"The tag “"_s + first + u"” does not exist."_s,
         u"Den Tag „"_s + first + u"“ gibt es nicht."_s,
         u"Il tag «"_s + first + u"» non esiste."_s},
        {GitErrorKind::branchExists, u"The branch “"_s + first + u"” already exists."_s,
         u"Den Branch „"_s + first + u"“ gibt es schon."_s,
         u"Il branch «"_s + first + u"» esiste già."_s},
        {GitErrorKind::branchCheckedOut, u"“"_s + first + u"” is checked out and cannot be deleted. Please switch away first."_s,
         u"„"_s + first + u"“ ist ausgecheckt und lässt sich nicht löschen. Bitte zuerst wechseln."_s,
         u"«"_s + first + u"» è attivo e non può essere eliminato. Passa prima a un altro branch."_s},
        {GitErrorKind::branchUnmerged, u"“"_s + first + u"” has commits that are neither in the current branch nor on the server. It is not deleted so that nothing gets lost."_s,
         u"„"_s + first + u"“ enthält Commits, die weder im aktuellen Branch noch auf dem Server liegen. Er wird nicht gelöscht, damit nichts verloren geht."_s,
         u"«"_s + first + u"» contiene commit che non sono né nel branch attuale né sul server. Non viene eliminato, così non si perde nulla."_s},
        {GitErrorKind::detachedHead, u"No branch is checked out (detached HEAD)."_s,
         u"Es ist kein Branch ausgecheckt (detached HEAD)."_s,
         u"Nessun branch è attivo (detached HEAD)."_s},
        {GitErrorKind::noUpstream, u"The branch "_s + first + u" has no upstream, please create it on the remote first."_s,
         u"Der Branch "_s + first + u" hat keinen Upstream, bitte zuerst auf dem Remote anlegen."_s,
         u"Il branch "_s + first + u" non ha un upstream, crealo prima sul remote."_s},
        {GitErrorKind::invalidPath, u"Invalid path: "_s + first,
         u"Ungültiger Pfad: "_s + first,
         u"Percorso non valido: "_s + first},
        {GitErrorKind::hasConflict, first + u" has a conflict. Please resolve the conflict first."_s,
         first + u" hat einen Konflikt. Bitte zuerst den Konflikt lösen."_s,
         first + u" ha un conflitto. Risolvi prima il conflitto."_s},
        {GitErrorKind::nestedRepo, first + u" contains a Git repository of its own and is not deleted."_s,
         first + u" enthält ein eigenes Git-Repository und wird nicht gelöscht."_s,
         first + u" contiene un repository Git proprio e non viene eliminato."_s},
        {GitErrorKind::deleteFailed, first + u" could not be deleted: "_s + second,
         first + u" konnte nicht gelöscht werden: "_s + second,
         u"Impossibile eliminare "_s + first + u": "_s + second},
        {GitErrorKind::emptyMessage, u"The commit message is empty."_s,
         u"Die Commit-Nachricht ist leer."_s,
         u"Il messaggio del commit è vuoto."_s},
        {GitErrorKind::invalidAuthor, u"Name and email must not contain < or >."_s,
         u"Name und E-Mail dürfen weder < noch > enthalten."_s,
         u"Nome ed e-mail non possono contenere < o >."_s},
        {GitErrorKind::trackedChanges, u"There are changes to tracked files. Please commit, stash or discard them first."_s,
         u"Es gibt Änderungen an verfolgten Dateien. Bitte zuerst committen, stashen oder verwerfen."_s,
         u"Ci sono modifiche a file tracciati. Fai prima commit, stash o scartale."_s},
        {GitErrorKind::mergeCommitNotSupported, u"A merge commit cannot be applied or reverted this way."_s,
         u"Ein Merge-Commit lässt sich so nicht übernehmen oder rückgängig machen."_s,
         u"Un commit di merge non può essere applicato o annullato in questo modo."_s},
        {GitErrorKind::invalidRebasePlan, u"The plan does not match the commits of the branch, or the first commit is set to be combined with an earlier one. Please reopen the dialog."_s,
         u"Der Plan passt nicht zu den Commits des Branches, oder der erste Commit soll mit einem früheren zusammengefasst werden. Bitte den Dialog neu öffnen."_s,
         u"Il piano non corrisponde ai commit del branch, oppure il primo commit dovrebbe essere unito a uno precedente. Riapri la finestra."_s},
        {GitErrorKind::pullDiverged, u"Local and remote commits have diverged, a plain fast-forward is not possible. In Settings you can choose “Merge” or “Rebase” for pulling."_s,
         u"Lokale und entfernte Commits sind auseinandergelaufen, ein reines Vorspulen ist nicht möglich. Unter „Einstellungen“ lässt sich für den Pull „Merge“ oder „Rebase“ wählen."_s,
         u"I commit locali e remoti sono divergenti, un semplice fast-forward non è possibile. Nelle impostazioni puoi scegliere «Merge» o «Rebase» per il pull."_s},
        {GitErrorKind::applyConflict, u"The changes of "_s + first + u" do not apply cleanly to the current state (conflicts). Nothing was changed."_s,
         u"Die Änderungen von "_s + first + u" passen nicht sauber auf den aktuellen Stand (Konflikte). Es wurde nichts verändert."_s,
         u"Le modifiche di "_s + first + u" non si applicano in modo pulito allo stato attuale (conflitti). Non è stato cambiato nulla."_s},
        {GitErrorKind::nothingToApply, u"The changes are already included, so there would be nothing to commit."_s,
         u"Die Änderungen sind schon enthalten, es gäbe nichts zu committen."_s,
         u"Le modifiche sono già incluse, quindi non ci sarebbe nulla da committare."_s},
        {GitErrorKind::leaseFailed, u"The server has new commits for “"_s + first + u"”. Please fetch and review them first, otherwise they would be lost."_s,
         u"Auf dem Server gibt es neue Commits für „"_s + first + u"“. Bitte zuerst abrufen und prüfen, sonst gingen sie verloren."_s,
         u"Il server ha nuovi commit per «"_s + first + u"». Recuperali e controllali prima, altrimenti andrebbero persi."_s},
        {GitErrorKind::unresolvedConflicts, u"There are unresolved conflicts. Please resolve all conflicts first."_s,
         u"Es gibt noch ungelöste Konflikte. Bitte zuerst alle Konflikte lösen."_s,
         u"Ci sono conflitti non risolti. Risolvi prima tutti i conflitti."_s},
        {GitErrorKind::nothingStaged, u"Nothing is staged to commit."_s,
         u"Es ist nichts zum Committen vorgemerkt."_s,
         u"Non c’è nulla in staging da committare."_s},
        {GitErrorKind::hunkOnlyModified, u"Only modified files can be edited hunk by hunk. New, deleted and renamed files can only be handled as a whole."_s,
         u"Nur geänderte Dateien lassen sich blockweise bearbeiten. Neue, gelöschte und umbenannte Dateien gehen nur ganz."_s,
         u"Solo i file modificati si possono gestire blocco per blocco. I file nuovi, eliminati e rinominati solo per intero."_s},
        {GitErrorKind::hunkGone, u"The hunk is gone. The file has changed."_s,
         u"Der Block ist nicht mehr da. Die Datei hat sich geändert."_s,
         u"Il blocco non c’è più. Il file è cambiato."_s},
        {GitErrorKind::noChange, u"This file has no changes any more."_s,
         u"Zu dieser Datei gibt es keine Änderung mehr."_s,
         u"Questo file non ha più modifiche."_s},
        {GitErrorKind::statusUnreadable, u"The status of the repository could not be read (code "_s + first + u"): "_s + second,
         u"Der Status des Repositories ließ sich nicht lesen (Code "_s + first + u"): "_s + second,
         u"Impossibile leggere lo stato del repository (codice "_s + first + u"): "_s + second},
        {GitErrorKind::dirtyTree, u"There are changes to tracked files. Please commit or discard them first so the merge can start cleanly."_s,
         u"Es gibt Änderungen an verfolgten Dateien. Bitte zuerst committen oder verwerfen, damit der Merge sauber starten kann."_s,
         u"Ci sono modifiche a file tracciati. Fai prima commit o scartale, così il merge può partire pulito."_s},
        {GitErrorKind::noMergeRunning, u"No merge is in progress."_s,
         u"Es läuft kein Merge."_s,
         u"Nessun merge in corso."_s},
        {GitErrorKind::conflictMarkers, first + u" still contains conflict markers (<<<<<<< or >>>>>>>). Please edit the file or take one of the two versions."_s,
         u"In "_s + first + u" stehen noch Konfliktmarkierungen (<<<<<<< oder >>>>>>>). Bitte die Datei bearbeiten oder eine der beiden Fassungen übernehmen."_s,
         u"In "_s + first + u" ci sono ancora marcatori di conflitto (<<<<<<< o >>>>>>>). Modifica il file o prendi una delle due versioni."_s},
        {GitErrorKind::noConflict, first + u" has no conflict."_s,
         first + u" hat keinen Konflikt."_s,
         first + u" non ha conflitti."_s},
        {GitErrorKind::stashGone, u"This stash no longer exists."_s,
         u"Diesen Stash gibt es nicht mehr."_s,
         u"Questo stash non esiste più."_s},
        {GitErrorKind::nothingToStash, u"There is nothing to stash."_s,
         u"Es gibt nichts zu stashen."_s,
         u"Non c’è nulla da mettere in stash."_s},
        {GitErrorKind::stashFailed, first + u": "_s + second,
         first + u": "_s + second,
         first + u": "_s + second},
        {GitErrorKind::pushRejected, u"The server rejected the push:\n"_s + first + u"\nPull first to get the new changes."_s,
         u"Der Server hat den Push abgelehnt:\n"_s + first + u"\nHole zuerst mit Pull die neuen Änderungen."_s,
         u"Il server ha rifiutato il push:\n"_s + first + u"\nFai prima un pull per ottenere le nuove modifiche."_s},
        {GitErrorKind::nonFastForward, u"Your branch and the server have diverged. Pull the new changes first. After an amend or reset, “Force push” in the toolbar menu helps."_s,
         u"Dein Branch und der Server sind auseinandergelaufen. Hole zuerst mit Pull die neuen Änderungen. Nach einem Amend oder Reset hilft „Push erzwingen“ im Menü der Toolbar."_s,
         u"Il tuo branch e il server sono divergenti. Esegui prima un pull per ottenere le nuove modifiche. Dopo un amend o un reset aiuta «Push forzato» nel menu della barra."_s},
        {GitErrorKind::authFailed, u"The login was rejected. Check under “Credentials” whether the token is still valid and has access to this repository."_s,
         u"Die Anmeldung wurde abgelehnt. Prüfe unter „Zugangsdaten“, ob der Token noch gilt und Rechte für dieses Repository hat."_s,
         u"L’accesso è stato rifiutato. Controlla in «Credenziali» se il token è ancora valido e ha accesso a questo repository."_s},
        {GitErrorKind::sshKeyRejected, u"The server rejected the SSH key. Add its public part under “SSH keys” on GitHub or GitLab."_s,
         u"Der Server hat den SSH-Schlüssel abgelehnt. Trage den öffentlichen Teil unter „SSH-Schlüssel“ bei GitHub oder GitLab ein."_s,
         u"Il server ha rifiutato la chiave SSH. Inserisci la parte pubblica in «Chiavi SSH» su GitHub o GitLab."_s},
        {GitErrorKind::sshAgentFailed, u"The SSH agent did not provide a matching key or is not running. Choose a key from ~/.ssh under “SSH keys”, or create your own and add its public part on GitHub or GitLab."_s,
         u"Der SSH-Agent hat keinen passenden Schlüssel geliefert oder läuft nicht. Wähle unter „SSH-Schlüssel“ einen Schlüssel aus ~/.ssh oder lege einen eigenen an und trage dessen öffentlichen Teil bei GitHub oder GitLab ein."_s,
         u"L’agente SSH non ha fornito una chiave adatta o non è in esecuzione. Scegli una chiave da ~/.ssh in «Chiavi SSH» oppure creane una tua e inserisci la parte pubblica su GitHub o GitLab."_s},
        {GitErrorKind::unreachable, u"The server cannot be reached. Check your internet connection and the address of the repository."_s,
         u"Der Server ist nicht erreichbar. Prüfe die Internetverbindung und die Adresse des Repositories."_s,
         u"Il server non è raggiungibile. Controlla la connessione a Internet e l’indirizzo del repository."_s},
        {GitErrorKind::timedOut, u"The server did not answer in time. Please try again later."_s,
         u"Der Server antwortet nicht rechtzeitig. Versuche es später noch einmal."_s,
         u"Il server non ha risposto in tempo. Riprova più tardi."_s},
        {GitErrorKind::repoNotFound, u"The repository was not found or you do not have access to it."_s,
         u"Das Repository wurde nicht gefunden oder du hast keinen Zugriff darauf."_s,
         u"Il repository non è stato trovato oppure non hai accesso."_s},
        {GitErrorKind::tlsProblem, u"The secure connection could not be established. Check the date and time of the device and any proxy."_s,
         u"Die gesicherte Verbindung kam nicht zustande. Prüfe Datum und Uhrzeit des Geräts und einen eventuellen Proxy."_s,
         u"La connessione sicura non è stata stabilita. Controlla data e ora del dispositivo ed eventuali proxy."_s},
        {GitErrorKind::networkOther, u"The transfer failed: "_s + first,
         u"Die Übertragung ist fehlgeschlagen: "_s + first,
         u"Il trasferimento non è riuscito: "_s + first},
        {GitErrorKind::foreignRebase, u"This rebase was started by another program and cannot be continued here. Continue it in that program, or abort it."_s,
         u"Dieser Rebase wurde mit einem anderen Programm begonnen und lässt sich hier nicht fortsetzen. Bitte dort fortsetzen oder abbrechen."_s,
         u"Questo rebase è stato avviato da un altro programma e non si può continuare qui. Continualo in quel programma oppure annullalo."_s},
        {GitErrorKind::headMissing, u"The branch "_s + first + u" points at commit "_s + second + u", which is missing from the repository. The repository is damaged; “git fsck” shows what else is missing."_s,
         u"Der Branch "_s + first + u" zeigt auf den Commit "_s + second + u", der im Repository fehlt. Das Repository ist beschädigt; „git fsck“ zeigt, was noch fehlt."_s,
         u"Il branch "_s + first + u" punta al commit "_s + second + u", che manca nel repository. Il repository è danneggiato; «git fsck» mostra cos’altro manca."_s},
        {GitErrorKind::headNotCommit, u"The branch "_s + first + u" points at "_s + second + u", which is not a commit. The repository is damaged; “git fsck” shows more."_s,
         u"Der Branch "_s + first + u" zeigt auf "_s + second + u", das kein Commit ist. Das Repository ist beschädigt; „git fsck“ zeigt mehr."_s,
         u"Il branch "_s + first + u" punta a "_s + second + u", che non è un commit. Il repository è danneggiato; «git fsck» mostra di più."_s},
        {GitErrorKind::folderTooDeep, u"The folder "_s + first + u" is nested "_s + second + u" folders deep; Zorvik’s git library reads no deeper. Move it higher up or use git on the command line."_s,
         u"Der Ordner "_s + first + u" liegt "_s + second + u" Ordner tief; tiefer liest Zorviks Git-Bibliothek nicht. Verschiebe ihn weiter nach oben oder nutze git auf der Kommandozeile."_s,
         u"La cartella "_s + first + u" è annidata a "_s + second + u" livelli; la libreria git di Zorvik non legge più in profondità. Spostala più in alto o usa git dalla riga di comando."_s},
        {GitErrorKind::repoNotOwned, u"The folder "_s + first + u" belongs to another user ("_s + second + u"). Git works in it only once you allow that folder: git config --global --add safe.directory \""_s + first + u"\""_s,
         u"Der Ordner "_s + first + u" gehört einem anderen Benutzer ("_s + second + u"). Git arbeitet darin erst, wenn du diesen Ordner erlaubst: git config --global --add safe.directory \""_s + first + u"\""_s,
         u"La cartella "_s + first + u" appartiene a un altro utente ("_s + second + u"). Git ci lavora solo dopo che hai consentito quella cartella: git config --global --add safe.directory \""_s + first + u"\""_s},
        {GitErrorKind::undecodablePath, u"The name of "_s + first + u" is not valid UTF-8. Zorvik cannot change this file; rename it or use git on the command line."_s,
         u"Der Name von "_s + first + u" ist kein gültiges UTF-8. Zorvik kann diese Datei nicht ändern; benenne sie um oder nutze git auf der Kommandozeile."_s,
         u"Il nome di "_s + first + u" non è UTF-8 valido. Zorvik non può modificare questo file; rinominalo o usa git dalla riga di comando."_s},
        {GitErrorKind::outsideSparseCheckout, first + u" lies outside the sparse checkout and stays as it is. Widen the sparse checkout to work on it."_s,
         first + u" liegt außerhalb des Sparse-Checkouts und bleibt, wie es ist. Erweitere den Sparse-Checkout, um daran zu arbeiten."_s,
         first + u" è fuori dallo sparse checkout e resta com’è. Amplia lo sparse checkout per lavorarci."_s},
        {GitErrorKind::linkedPath, u"Not written because the file or one of its folders is a symbolic link: "_s + first,
         u"Nicht geschrieben, weil die Datei oder einer ihrer Ordner ein symbolischer Link ist: "_s + first,
         u"Non scritto perché il file o una delle sue cartelle è un collegamento simbolico: "_s + first},
        {GitErrorKind::beyondLink, u"“"_s + first + u"” is beyond a symbolic link: one of its folders is a link now. Git stages nothing there."_s,
         u"„"_s + first + u"“ liegt hinter einem symbolischen Link: einer seiner Ordner ist jetzt ein Link. Git merkt dort nichts vor."_s,
         u"«"_s + first + u"» si trova oltre un collegamento simbolico: una delle sue cartelle ora è un collegamento. Git non mette in stage nulla lì."_s},
        {GitErrorKind::lfsObjectMissing, u"The content of "_s + first + u" is not in the local large-file store. Download the large files first."_s,
         u"Der Inhalt von "_s + first + u" fehlt im lokalen Speicher für große Dateien. Bitte zuerst die großen Dateien laden."_s,
         u"Il contenuto di "_s + first + u" non è nell’archivio locale dei file di grandi dimensioni. Scarica prima i file di grandi dimensioni."_s},
        {GitErrorKind::brokenIndexEntry, u"The index entry "_s + first + u" is broken ("_s + second + u"); git refuses it, too. Nothing was committed."_s,
         u"Der Index-Eintrag "_s + first + u" ist beschädigt ("_s + second + u"); auch git lehnt ihn ab. Es wurde nichts committet."_s,
         u"La voce dell’indice "_s + first + u" è danneggiata ("_s + second + u"); anche git la rifiuta. Non è stato eseguito alcun commit."_s},
        {GitErrorKind::unreadableFile, u"The file "_s + first + u" cannot be read (no permission). Its changes can be shown and staged only once you may read it."_s,
         u"Die Datei "_s + first + u" lässt sich nicht lesen (keine Berechtigung). Die Änderungen daran lassen sich erst anzeigen und vormerken, wenn du sie lesen darfst."_s,
         u"Il file "_s + first + u" non si può leggere (permesso negato). Le sue modifiche si possono mostrare e mettere in stage solo quando potrai leggerlo."_s},
        {GitErrorKind::untrackedInTheWay, u"The following untracked working tree files would be overwritten by merge:\n\t"_s + first + u"\nPlease move or remove them before you merge."_s,
         u"Die folgenden nicht verfolgten Dateien im Arbeitsverzeichnis würden durch den Merge überschrieben:\n\t"_s + first + u"\nBitte verschiebe oder entferne sie vor dem Merge."_s,
         u"I seguenti file non tracciati nell’albero di lavoro verrebbero sovrascritti dal merge:\n\t"_s + first + u"\nSpostali o rimuovili prima del merge."_s},
        {GitErrorKind::filterFailed, u"The filter driver "_s + second + u" failed on "_s + first + u", so the operation stopped there. Git stops the same way."_s,
         u"Der Filtertreiber "_s + second + u" ist an "_s + first + u" gescheitert, daher hat der Vorgang dort angehalten. Git hält ebenso an."_s,
         u"Il driver di filtro "_s + second + u" non è riuscito su "_s + first + u", quindi l’operazione si è fermata lì. Git si ferma allo stesso modo."_s},
    };
}

// Lists the seven kinds for which describeGitError is expected to append a newline, the localized
// technical label and the first argument after the sentence. Kinds left out here must produce only
// their sentence, even though some also concern the network. networkOther and pushRejected already
// place first inside their sentence; nonFastForward shows no argument at all.
bool isNetworkKindWithDetail(GitErrorKind kind) {
    switch (kind) {
    case GitErrorKind::authFailed: case GitErrorKind::sshKeyRejected: case GitErrorKind::sshAgentFailed:
    case GitErrorKind::unreachable: case GitErrorKind::timedOut: case GitErrorKind::repoNotFound:
    case GitErrorKind::tlsProblem:
        return true;
    // Every other kind lands here, including other, which has no row in the table.
    default:
        return false;
    }
}

// For each table row, builds one exception with both arguments and compares its text in all three
// languages. It then checks that describeError returns the same text for the same exception. The
// exception's technical message is never expected in the output for any of these kinds.
TEST(DescribeGitError, EveryKindInEveryLanguage) {
    // The ä and the slash put a non-ASCII character and a path separator into every placeholder,
    // so a lossy conversion or an escaping step would show as a mismatch. Neither value has
    // leading or trailing blanks, so trimming in the technical line leaves first as it is.
    const QString first = u"feature/ä"_s, second = u"the detail"_s;
    // The table is built from the same first and second that go into each exception, so a row
    // matches only if describeGitError places the arguments exactly where the row does.
    const auto table = kindTexts(first, second);
    // The one kind without a row is other, which prints the exception's own message and is tested
    // separately. Adding a GitErrorKind value without adding its row makes this assertion fail.
    // That stops the test before any row is checked.
    ASSERT_EQ(table.size() + 1, enumCount<GitErrorKind>()) << "every kind but other has a row";
    for (const KindTexts& row : table) {
        // Every row gets both arguments even when its sentence uses fewer. The expected texts thus
        // also show that unused arguments leave no trace, and that the German technical message is
        // never shown for these kinds.
        const GitOperationException error(u"technische Meldung"_s, row.kind, {first, second});
        // The network kinds add their technical line, checked on its own below.
        const QString suffix = isNetworkKindWithDetail(row.kind) ? u"\n"_s : QString();
        // Takes the localization, the expected sentence and that language's technical label; the
        // label matters only for the seven kinds that isNetworkKindWithDetail lists.
        auto expect = [&](const AppLocalizations& l, const QString& sentence, const QString& technical) {
            // Computed once per language and reused below for the comparison with describeError.
            const QString text = describeGitError(l, error);
            // suffix serves only as a flag: when it is empty, the sentence must be the whole text.
            if (suffix.isEmpty()) {
                EXPECT_EQ(text, sentence) << enumName(row.kind).toStdString();
            } else {
                // For example, authFailed in English must read the rejected-login sentence, a
                // newline, then “Technical message: feature/ä”, because the technical line shows
                // the first argument.
                EXPECT_EQ(text, sentence + u'\n' + technical + first) << enumName(row.kind).toStdString();
            }
            // Both entry points must agree for every kind and language: a git error that reaches
            // describeError gives the same sentence as calling describeGitError directly.
            EXPECT_EQ(describeError(l, error), text) << "describeError hands git errors on";
        };
        // The three labels differ only by language; the value of first after them is the same in
        // all three.
        expect(en, row.en, u"Technical message: "_s);
        expect(de, row.de, u"Technische Meldung: "_s);
        expect(it, row.it, u"Messaggio tecnico: "_s);
    }
}

// The catch-all kind has no localized sentence. The expected text is the exception's message
// exactly as given, here German, whatever localization is passed, and the argument x does not
// appear.
TEST(DescribeGitError, OtherShowsTheGermanMessageInEveryLanguage) {
    const GitOperationException error(u"Das Öffnen ist fehlgeschlagen."_s, GitErrorKind::other, {u"x"_s});
    // Casting each address to the common base makes the braced list a single std::initializer_list
    // of base pointers. With three different derived pointer types, the range-for could not deduce
    // one element type.
    for (const AppLocalizations* l : {static_cast<const AppLocalizations*>(&en), static_cast<const AppLocalizations*>(&de),
                                      static_cast<const AppLocalizations*>(&it)}) {
        EXPECT_EQ(describeGitError(*l, error), u"Das Öffnen ist fehlgeschlagen."_s);
    }
}

// Uses authFailed to pin down how the technical line is built from the arguments. Surrounding
// whitespace, including a trailing newline, is trimmed. A blank or absent first argument drops the
// line together with its newline, and any argument after the first is ignored.
TEST(DescribeGitError, TechnicalLineOfTheNetworkKinds) {
    // The English authFailed sentence, which every expected text below starts with.
    const QString sentence = u"The login was rejected. Check under “Credentials” whether the token is still valid and has access to this repository."_s;
    // Each case holds a name printed on failure, the exception's argument list and the complete
    // expected English text.
    struct Case {
        const char* name;
        QStringList args;
        QString expected;
    } cases[] = {
        {"trimmed", {u"  401 Unauthorized \n"_s}, sentence + u"\nTechnical message: 401 Unauthorized"_s},
        {"blank argument", {u" \t "_s}, sentence},
        {"no argument", {}, sentence},
        {"only the first argument counts", {u"first"_s, u"second"_s}, sentence + u"\nTechnical message: first"_s},
    };
    // Failures print the case name, so a broken case can be found without counting array
    // positions.
    for (const Case& c : cases) {
        // The exception message is x in every case and never appears in the result, so the
        // arguments alone decide the technical line.
        EXPECT_EQ(describeGitError(en, GitOperationException(u"x"_s, GitErrorKind::authFailed, c.args)), c.expected)
            << c.name;
    }
    // The two network kinds without the line; networkOther has the detail in its sentence.
    EXPECT_EQ(describeGitError(en, GitOperationException(u"x"_s, GitErrorKind::networkOther, {u" boom "_s})),
              u"The transfer failed:  boom "_s);
    // nonFastForward is not in isNetworkKindWithDetail, so even with an argument its text must
    // have no technical label. The networkOther expectation just above keeps both blanks of " boom
    // ": its detail goes into the sentence untrimmed, which leaves two spaces after the colon.
    EXPECT_FALSE(describeGitError(en, GitOperationException(u"x"_s, GitErrorKind::nonFastForward, {u"detail"_s}))
                     .contains(u"Technical"_s));
}

// An exception with fewer arguments than its sentence has placeholders must still produce text.
// Each missing argument reads as an empty string instead of causing a failure.
TEST(DescribeGitError, MissingArgumentsReadAsEmpty) {
    // checkoutBlocked gets only the branch name, so the second placeholder inside the parentheses
    // stays empty and the text ends in “()”.
    EXPECT_TRUE(describeGitError(en, GitOperationException(u"x"_s, GitErrorKind::checkoutBlocked, {u"main"_s}))
                    .endsWith(u"Please commit or discard them first. ()"_s));
    // With no argument list at all, the branch name between the quotes is empty.
    EXPECT_EQ(describeGitError(en, GitOperationException(u"x"_s, GitErrorKind::branchMissing)),
              u"The branch “” does not exist."_s);
    // stashFailed is just first, a colon, a blank and second in every language, so the arguments
    // stash and failed give the same text from all three localizations.
    for (const AppLocalizations* l : {static_cast<const AppLocalizations*>(&en), static_cast<const AppLocalizations*>(&de),
                                      static_cast<const AppLocalizations*>(&it)}) {
        EXPECT_EQ(describeGitError(*l, GitOperationException(u"x"_s, GitErrorKind::stashFailed, {u"stash"_s, u"failed"_s})),
                  u"stash: failed"_s);
    }
}

// Each case captures one non-git exception in a std::exception_ptr, as a caller holding a caught
// exception would pass it, and lists the exact text expected in each language. Texts built from
// exception data show which value is used: the label, the user and host, the key name, the
// fingerprint or a detail string.
TEST(DescribeError, EveryErrorType) {
    // The fourth value is a label padded with blanks; the expected texts show it trimmed to Work.
    const AuthProfile labelled{u"p1"_s, u"github.com"_s, u"octo"_s, u"  Work  "_s};
    // Without a label, the expected texts name the profile by its user, an @ and its host.
    const AuthProfile plain{u"p2"_s, u"gitlab.com"_s, u"anna"_s, std::nullopt};
    // Fields in order: a name printed on failure, the captured exception, and the expected
    // English, German and Italian texts.
    struct Case {
        const char* name;
        std::exception_ptr error;
        QString en, de, it;
    } cases[] = {
        {"wrong passphrase", std::make_exception_ptr(SshPassphraseRequiredException(u"k"_s, u"id_ed25519"_s, true)),
         u"The passphrase for id_ed25519 is wrong."_s, u"Die Passphrase für id_ed25519 ist falsch."_s,
         u"La passphrase per id_ed25519 è errata."_s},
        {"passphrase needed", std::make_exception_ptr(SshPassphraseRequiredException(u"k"_s, u"work"_s, false)),
         u"The key work is encrypted. Please enter the passphrase."_s,
         u"Der Schlüssel work ist verschlüsselt. Bitte die Passphrase eingeben."_s,
         u"La chiave work è cifrata. Inserisci la passphrase."_s},
        {"encrypted key", std::make_exception_ptr(SshKeyFormatException(true)),
         u"The key is encrypted: the passphrase is missing or wrong."_s,
         u"Der Schlüssel ist verschlüsselt: Die Passphrase fehlt oder ist falsch."_s,
         u"La chiave è cifrata: la passphrase manca o è errata."_s},
        {"not a key", std::make_exception_ptr(SshKeyFormatException(false)), u"That is not a valid private key."_s,
         u"Das ist kein gültiger privater Schlüssel."_s, u"Non è una chiave privata valida."_s},
        {"missing token, label", std::make_exception_ptr(MissingTokenException(labelled)),
         u"The token for “Work” is missing on this device. Please enter it under “Credentials”."_s,
         u"Für „Work“ fehlt der Token auf diesem Gerät. Bitte unter „Zugangsdaten“ eintragen."_s,
         u"Il token per «Work» manca su questo dispositivo. Inseriscilo in «Credenziali»."_s},
        {"missing token, no label", std::make_exception_ptr(MissingTokenException(plain)),
         u"The token for “anna@gitlab.com” is missing on this device. Please enter it under “Credentials”."_s,
         u"Für „anna@gitlab.com“ fehlt der Token auf diesem Gerät. Bitte unter „Zugangsdaten“ eintragen."_s,
         u"Il token per «anna@gitlab.com» manca su questo dispositivo. Inseriscilo in «Credenziali»."_s},
        {"login over plain http", std::make_exception_ptr(PlainHttpException(labelled)),
         u"This address uses plain HTTP, so the credentials of “Work” are not sent: tokens go only over HTTPS. Use "
         u"the https address, or clone and fetch without sign-in."_s,
         u"Diese Adresse nutzt unverschlüsseltes HTTP, deshalb werden die Zugangsdaten von „Work“ nicht gesendet: "
         u"Tokens gehen nur über HTTPS. Nutze die https-Adresse oder klone und hole ohne Anmeldung."_s,
         u"Questo indirizzo usa HTTP non cifrato, quindi le credenziali di «Work» non vengono inviate: i token "
         u"viaggiano solo su HTTPS. Usa l’indirizzo https oppure clona e recupera senza accesso."_s},
        {"Git's login over plain http",
         std::make_exception_ptr(PlainHttpException(AuthProfile{u"system"_s, u"h"_s, {}, std::nullopt})),
         u"This address uses plain HTTP, so the credentials of “Use the login from Git” are not sent: tokens go only "
         u"over HTTPS. Use the https address, or clone and fetch without sign-in."_s,
         u"Diese Adresse nutzt unverschlüsseltes HTTP, deshalb werden die Zugangsdaten von „Anmeldung von Git "
         u"übernehmen“ nicht gesendet: Tokens gehen nur über HTTPS. Nutze die https-Adresse oder klone und hole ohne "
         u"Anmeldung."_s,
         u"Questo indirizzo usa HTTP non cifrato, quindi le credenziali di «Usa l’accesso di Git» non vengono "
         u"inviate: i token viaggiano solo su HTTPS. Usa l’indirizzo https oppure clona e recupera senza accesso."_s},
        {"AI unreachable", std::make_exception_ptr(AiUnavailableException(AiProblem::unreachable, u"503"_s)),
         u"Gemini is currently not reachable: 503"_s, u"Gemini ist gerade nicht erreichbar: 503"_s,
         u"Gemini al momento non è raggiungibile: 503"_s},
        {"AI key", std::make_exception_ptr(AiUnavailableException(AiProblem::keyInvalid)),
         u"A valid Gemini key is missing. Set it in the settings."_s,
         u"Es fehlt ein gültiger Gemini-Schlüssel. Hinterlege ihn in den Einstellungen."_s,
         u"Manca una chiave Gemini valida. Impostala nelle impostazioni."_s},
        {"git login unavailable", std::make_exception_ptr(SystemCredentialsException(QString(), true)),
         u"Git’s login is only available on the desktop with Git installed."_s,
         u"Die Anmeldung von Git gibt es nur auf dem Desktop mit installiertem Git."_s,
         u"L’accesso di Git è disponibile solo sul desktop con Git installato."_s},
        {"git login failed", std::make_exception_ptr(SystemCredentialsException(u"no helper"_s, false)),
         u"Git did not provide any credentials: no helper"_s, u"Git hat keine Anmeldedaten geliefert: no helper"_s,
         u"Git non ha fornito credenziali: no helper"_s},
        {"changed host key", std::make_exception_ptr(HostKeyException(u"example.org"_s, u"SHA256:abc"_s, true)),
         u"The key of example.org has changed (SHA256:abc). This could be an attack. Open the repository and check the key."_s,
         u"Der Schlüssel von example.org hat sich geändert (SHA256:abc). Das kann ein Angriff sein. Öffne das Repository und prüfe den Schlüssel."_s,
         u"La chiave di example.org è cambiata (SHA256:abc). Potrebbe essere un attacco. Apri il repository e controlla la chiave."_s},
        {"unknown host", std::make_exception_ptr(HostKeyException(u"example.org"_s, QString(), false)),
         u"Unknown server example.org (). Open the repository and fetch there to trust the server."_s,
         u"Unbekannter Server example.org (). Öffne das Repository und rufe es dort ab, um dem Server zu vertrauen."_s,
         u"Server sconosciuto example.org (). Apri il repository ed eseguilo lì per fidarti del server."_s},
        {"cancelled", std::make_exception_ptr(GitCancelledException()), u"Cancelled."_s, u"Abgebrochen."_s, u"Annullato."_s},
        {"plain state error", std::make_exception_ptr(std::logic_error("Nicht angemeldet")), u"Nicht angemeldet"_s,
         u"Nicht angemeldet"_s, u"Nicht angemeldet"_s},
        {"hosting service", std::make_exception_ptr(RemoteApiException(RemoteErrorKind::forbidden, u"Kein Zugriff für „x“."_s)),
         u"Kein Zugriff für „x“."_s, u"Kein Zugriff für „x“."_s, u"Kein Zugriff für „x“."_s},
    };
    // The boolean constructor arguments choose the variant. SshPassphraseRequiredException with
    // true gives the wrong-passphrase text and with false the request to enter one.
    // SshKeyFormatException true means encrypted and false means not a key.
    // SystemCredentialsException with true reports Git's login as unavailable and with false shows
    // its message. HostKeyException with true reports a changed key with its fingerprint; with
    // false it reports an unknown server, and the empty fingerprint leaves empty parentheses.
    for (const Case& c : cases) {
        // The std::logic_error and RemoteApiException cases expect their own message unchanged in
        // all three languages. The profile whose id is system, with an empty user, is named by the
        // localized name of Git's login instead of a user and host.
        EXPECT_EQ(describeError(en, c.error), c.en) << c.name;
        EXPECT_EQ(describeError(de, c.error), c.de) << c.name;
        EXPECT_EQ(describeError(it, c.error), c.it) << c.name;
    }
}

// describeError must return a localized fallback instead of throwing, both for a thrown value not
// derived from std::exception and for an empty exception_ptr.
TEST(DescribeError, NeverFails) {
    // A thrown int carries no message to show, so the English fallback text is expected.
    EXPECT_EQ(describeError(en, std::make_exception_ptr(42)), u"Unknown error"_s);
    // A default-constructed std::exception_ptr holds no exception. It is checked with the German
    // localization, which shows that the fallback is translated too.
    EXPECT_EQ(describeError(de, std::exception_ptr()), u"Unbekannter Fehler"_s);
}

// The exception's what() is fixed German text whatever the localization, while describe takes a
// localization and gives the user-facing text.
TEST(AiUnavailableException, StringFormIsGerman) {
    // EXPECT_STREQ compares the C strings by content, not by pointer.
    EXPECT_STREQ(AiUnavailableException(AiProblem::noSuggestion).what(), "Gemini hat keinen Vorschlag geliefert.");
    // Without a detail string, the unreachable text ends in the colon and a blank, with nothing
    // after it.
    EXPECT_EQ(AiUnavailableException(AiProblem::unreachable).describe(en), u"Gemini is currently not reachable: "_s);
}

// what() of MissingTokenException is the German user-facing sentence.
TEST(MissingTokenException, StringFormIsGerman) {
    // With std::nullopt as the label, the profile is named by user, @ and host, giving u@h.
    const AuthProfile profile{u"p"_s, u"h"_s, u"u"_s, std::nullopt};
    // what() returns UTF-8 bytes, which are decoded here so that the „ and “ quotes compare as
    // characters.
    EXPECT_EQ(QString::fromUtf8(MissingTokenException(profile).what()),
              u"Für „u@h“ fehlt der Token auf diesem Gerät. Bitte unter „Zugangsdaten“ eintragen."_s);
}

}  // namespace
