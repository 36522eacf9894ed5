/*
 * Holds a fixed table of explanations keyed by channel and event id, and answers look-ups for rows
 * that carry no message. The table is grouped by channel rather than ordered by id. So on its
 * first call find_reference builds an id-ordered array of pointers into the table and
 * binary-searches it. Among entries with the requested id it prefers one whose channel matches
 * exactly. Otherwise it falls back to the first such entry in table order, so an id is still
 * explained when it comes from another channel. Neither the table nor the sorted pointers change
 * after initialisation.
 */
#include "src/app/knowledge_base.h"

#include <algorithm>

namespace quillmoor::app {

// Each entry is a channel name, an event id and two texts: the short statement fill_event_row
// copies into a row's meaning and the advice it copies into why. Entries are not in id order (1014
// follows 10016 in the System group), so search goes through entries_by_id. Rows carry 16-bit ids,
// so an entry above 65535 could never be found; the largest here, 11708, fits. An initializer
// beyond kKnowledgeBaseSize does not compile, so that constant grows with the table.
const std::array<KnowledgeEntry, kKnowledgeBaseSize> kKnowledgeBase = {{
    // Security
    {"Security", 1102, "The audit log was cleared.",
     "Clearing the Security log is one of the strongest signs of an intrusion — legitimate admins almost never do "
     "this."},
    {"Security", 4616, "The system time was changed.",
     "A changed clock can hide activity by skewing timestamps, and it can break Kerberos — check which account "
     "made the change and whether it was the time service."},
    {"Security", 4624, "An account successfully logged on.",
     "The baseline of who reached this machine and how — check the logon type, the source address and whether "
     "the account should be logging on here at all."},
    {"Security", 4625, "An account failed to log on.",
     "Repeated 4625 events are the classic brute-force and password-spraying signal — check the source address "
     "and the targeted account."},
    {"Security", 4648, "A logon was attempted using explicit credentials.",
     "Explicit credentials (runas, scripts passing a password, mapped drives) are common in lateral movement — "
     "look for unusual target servers or accounts."},
    {"Security", 4663, "An attempt was made to access an object, such as a file or registry key.",
     "This is only logged where object auditing was set up, so it usually concerns something sensitive — check "
     "which account touched the object and with what access."},
    {"Security", 4670, "Permissions on an object were changed.",
     "Loosened permissions on files, registry keys or services can open a path to privilege escalation — compare "
     "the old and the new security descriptor."},
    {"Security", 4672, "Special privileges were assigned to a new logon.",
     "Marks administrator-equivalent logons — expected for admins and services, suspicious for ordinary user "
     "accounts."},
    {"Security", 4688, "A new process was created.",
     "The process-creation trail of the machine — check the parent process and the command line for tools such "
     "as PowerShell, rundll32 or encoded commands."},
    {"Security", 4697, "A service was installed in the system.",
     "A new service is a common way to persist or to run code as SYSTEM — verify the service name and the path "
     "of its binary."},
    {"Security", 4698, "A scheduled task was created.",
     "Scheduled tasks are a favourite persistence mechanism — check what the task runs and which account "
     "created it."},
    {"Security", 4702, "A scheduled task was updated.",
     "Changing an existing task can hide persistence behind a trusted name — compare the new action with what "
     "the task normally runs."},
    {"Security", 4719, "System audit policy was changed.",
     "Turning auditing off is a classic way to blind defenders — find out who changed which category and why."},
    {"Security", 4720, "A user account was created.",
     "A new account can be a backdoor — confirm that it was requested and watch for it joining privileged "
     "groups."},
    {"Security", 4723, "An attempt was made to change an account's password.",
     "A user changing their own password is routine — repeated failures, or changes to service accounts, "
     "deserve a closer look."},
    {"Security", 4724, "An attempt was made to reset an account's password.",
     "Resetting another account's password can hand that account to an attacker — check that the account "
     "doing the reset belongs to the help desk or an administrator."},
    {"Security", 4726, "A user account was deleted.",
     "Deleting accounts can cover tracks or disrupt operations — confirm that the deletion was planned."},
    {"Security", 4728, "A member was added to a security-enabled global group.",
     "Additions to domain groups such as Domain Admins grant wide access — verify every change to privileged "
     "groups."},
    {"Security", 4732, "A member was added to a security-enabled local group.",
     "Adding an account to a local group such as Administrators gives it control of the machine — a common "
     "privilege-escalation step."},
    {"Security", 4735, "A security-enabled local group was changed.",
     "Changes to a local group can alter who holds administrative rights on the machine — review what was "
     "modified."},
    {"Security", 4737, "A security-enabled global group was changed.",
     "Changes to a domain group can quietly widen access — check the group's name and what was modified."},
    {"Security", 4738, "A user account was changed.",
     "Changes such as a password that never expires or a removed account restriction weaken security — check "
     "which attributes changed."},
    {"Security", 4740, "A user account was locked out.",
     "Lockouts point to a forgotten password or to password guessing — many lockouts across accounts suggest "
     "an attack."},
    {"Security", 4756, "A member was added to a security-enabled universal group.",
     "Universal groups such as Enterprise Admins carry forest-wide rights — any unexpected addition is "
     "serious."},
    {"Security", 4767, "A user account was unlocked.",
     "Unlocking is normally help-desk work — an unlock right after a run of failed logons may mean an attacker "
     "regained access."},
    {"Security", 4768, "A Kerberos authentication ticket (TGT) was requested.",
     "Every domain logon starts here — failures and weak encryption types such as RC4 can point to password "
     "guessing or forged tickets."},
    {"Security", 4769, "A Kerberos service ticket was requested.",
     "Many service-ticket requests with RC4 encryption from one account are the signature of Kerberoasting — "
     "check the requesting account and the services it asked for."},
    {"Security", 4771, "Kerberos pre-authentication failed.",
     "The Kerberos counterpart of a failed logon — repeated failures point to password guessing against domain "
     "accounts."},
    {"Security", 4776, "The computer attempted to validate the credentials for an account (NTLM).",
     "Failed NTLM validations reveal password guessing, and unexpected NTLM use can indicate pass-the-hash — "
     "check the error code and the workstation name."},
    {"Security", 4800, "The workstation was locked.",
     "Shows when a user stepped away from the machine — useful for a timeline of who was present."},
    {"Security", 4801, "The workstation was unlocked.",
     "Shows when a user came back to the machine — pair it with event 4800 to see when the user was present."},
    {"Security", 4907, "Auditing settings on an object were changed.",
     "Removing an object's audit settings stops its use from being recorded — a possible attempt to work "
     "unseen."},
    {"Security", 5140, "A network share object was accessed.",
     "Shows who connected to which share and from where — access to administrative shares such as C$ or "
     "ADMIN$ is typical of lateral movement."},
    {"Security", 5152, "The Windows Filtering Platform blocked a packet.",
     "Traffic the firewall refused — bursts from one address can indicate a port scan."},
    {"Security", 5156, "The Windows Filtering Platform permitted a connection.",
     "A record of allowed connections per process — very noisy, but useful for spotting unexpected outbound "
     "traffic."},
    {"Security", 5157, "The Windows Filtering Platform blocked a connection.",
     "A connection that a local program was not allowed to make — repeated blocks may reveal malware trying "
     "to reach out."},
    {"Security", 6416, "A new external device was recognized by the system.",
     "USB drives and other external devices can carry data out or malware in — check the device type and when "
     "it was connected."},
    // System
    {"System", 1, "The system time has changed.",
     "Time changes make timelines unreliable — check whether the change came from time synchronisation or from "
     "a person."},
    {"System", 7, "The device has a bad block.",
     "Bad blocks are an early warning of disk failure — back up the data and plan to replace the drive."},
    {"System", 11, "The driver detected a controller error on a disk.",
     "Controller errors point to a failing disk, cable or driver — repeated errors put data at risk."},
    {"System", 12, "The operating system started.",
     "Marks a boot — together with event 13 it shows when the machine was running."},
    {"System", 13, "The operating system shut down.",
     "Marks a clean shutdown — a boot without a shutdown before it suggests a crash or a power loss."},
    {"System", 19, "Windows successfully installed an update.",
     "Shows which updates were applied and when — useful for checking the patch level and for linking changes "
     "to new problems."},
    {"System", 20, "Windows failed to install an update.",
     "A failed update can leave the machine unpatched — check the error code and make sure the update is "
     "retried."},
    {"System", 21, "Windows requires a restart to finish installing an update.",
     "An update takes effect only after the restart — a long delay here leaves known vulnerabilities open."},
    {"System", 41, "The system rebooted without cleanly shutting down first (Kernel-Power).",
     "Unexpected reboot: crash, power loss, or forced reset. Pair with event 6008 for the timeline."},
    {"System", 55, "The file system structure on the disk is corrupt and unusable.",
     "File system corruption can lose data — run a disk check and look for an underlying hardware problem."},
    {"System", 104, "The System log was cleared.",
     "Clearing a log is a deliberate act — like 1102 for the Security log, it usually means someone is hiding "
     "something."},
    {"System", 154, "An I/O operation on a disk failed due to a hardware error.",
     "Hardware I/O errors mean that the disk or its connection is failing — back up the data now."},
    {"System", 6005, "The Event Log service was started.",
     "Logged at every boot — a reliable marker for when the system came up."},
    {"System", 6006, "The Event Log service was stopped.",
     "Logged at a clean shutdown — a 6005 without a 6006 before it means the machine went down uncleanly."},
    {"System", 6008, "The previous system shutdown was unexpected.",
     "The machine crashed or lost power — pair with event 41 to confirm the cause."},
    {"System", 7000, "A service failed to start.",
     "A service that does not start can break the features that depend on it — check the error and the "
     "service's configuration."},
    {"System", 7009, "A timeout was reached while waiting for a service to connect.",
     "Usually a slow or hung service during boot — harmless once, worth investigating when it repeats."},
    {"System", 7031, "A service terminated unexpectedly.",
     "A crashing service can point to bugs, exhausted resources or tampering — check how often it happens and "
     "which recovery action followed."},
    {"System", 7036, "A service entered a new state (started, stopped, or paused).",
     "Very common and usually routine — useful for the timeline, but watch for security tools being stopped."},
    {"System", 7040, "The start type of a service was changed.",
     "Setting a service to disabled or automatic can switch off defences or set up persistence — check which "
     "service changed."},
    {"System", 7045, "A new service was installed in the system.",
     "Same as 4697 but from the Service Control Manager — a new service is a persistence red flag."},
    {"System", 10016, "An application was denied Local Activation permission for a DCOM server.",
     "Extremely common and usually harmless DCOM permission noise — safe to ignore unless it floods the log."},
    {"System", 1014, "Name resolution for a DNS name timed out.",
     "Failed name lookups point to DNS or network problems — many timeouts for odd-looking names can also "
     "indicate malware calling home."},
    // Application
    {"Application", 1000, "An application crashed (Application Error).",
     "Names the program and the module that crashed — repeated crashes can mean bugs, a bad update or an "
     "exploitation attempt."},
    {"Application", 1001, "Windows Error Reporting created a crash report.",
     "A crash was reported to Microsoft; the bucket ID groups identical crashes together."},
    {"Application", 1002, "An application stopped responding (Application Hang).",
     "The program froze and was closed — frequent hangs point to performance or compatibility problems."},
    {"Application", 1026, "A .NET application hit an unhandled exception.",
     "The event carries the exception type and stack trace — the starting point for diagnosing the crash."},
    {"Application", 1033, "Windows Installer installed a product.",
     "Records software installations — an unexpected product may be unwanted or malicious software."},
    {"Application", 11708, "A Windows Installer installation failed.",
     "A failed installation can leave software half-installed — check the product and the errors logged "
     "around it."},
}};

namespace {

// The entries ordered by event id (table order among equal ids), so that a row's look-up is a
// binary search rather than a walk over the table.
std::array<const KnowledgeEntry*, kKnowledgeBaseSize> entries_by_id() {
  // Pointers rather than copies, so sorting moves no strings and every result points into
  // kKnowledgeBase itself, which lives for the whole program.
  std::array<const KnowledgeEntry*, kKnowledgeBaseSize> sorted{};
  // Starts in table order; the stable sort below keeps that order among equal ids, which is what
  // makes find_reference fall back to the entry written first in the table.
  for (size_t k = 0; k < kKnowledgeBaseSize; ++k) sorted[k] = &kKnowledgeBase[k];
  // Ordered by event id only, with channel playing no part, so all entries sharing one id end up
  // adjacent and find_reference can scan them as one run. The comparator is a strict less-than on
  // the same key that lower_bound tests, as binary search requires.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const KnowledgeEntry* a, const KnowledgeEntry* b) { return a->event_id < b->event_id; });
  // Returned by value and copied once into the static array in find_reference.
  return sorted;
}

}  // namespace

// Returns null only when no entry carries the id; otherwise it returns a pointer into
// kKnowledgeBase that stays valid for the program's life. For example, (7045, "Security") finds
// only the System entry for 7045, which does not match, and returns it as the fallback. (7045,
// "System") returns the same entry as an exact match, and (4, "System") finds no entry with id 4
// and returns null.
const KnowledgeEntry* find_reference(uint16_t event_id, std::string_view channel) {
  // A function-local static is built on the first call and only read afterwards; C++ runs its
  // initialisation once even when rows are filled on several threads at the same moment.
  static const std::array<const KnowledgeEntry*, kKnowledgeBaseSize> sorted = entries_by_id();
  // Lands on the first entry whose id is not less than event_id: the start of that id's run, the
  // first larger id, or the end when every id is smaller.
  auto at = std::lower_bound(sorted.begin(), sorted.end(), event_id,
                             [](const KnowledgeEntry* e, uint16_t id) { return e->event_id < id; });
  // Remembers the first entry of the run, which is the first in table order thanks to the stable
  // sort, as the answer when no channel matches.
  const KnowledgeEntry* any_channel = nullptr;
  // The run may be empty: when at is the end or holds a larger id, the loop body never runs and
  // null comes back.
  for (; at != sorted.end() && (*at)->event_id == event_id; ++at) {
    // An exact, case-sensitive comparison of the texts: "security" does not match "Security",
    // though such a row still gets that entry through the fallback.
    if ((*at)->channel == channel) return *at;
    if (any_channel == nullptr) any_channel = *at;
  }
  // Null when the run was empty; otherwise the first entry of the run, as no channel matched.
  return any_channel;
}

}  // namespace quillmoor::app
