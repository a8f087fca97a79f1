#include "message_table.h"

#include <algorithm>
#include <array>
#include <exception>

#include <winsim/machine.h>

namespace winsim::errortext {
namespace {

struct Message {
  DWORD code;
  std::string_view text;
};

// Sorted by code. HRESULTs of FACILITY_WIN32 are looked up by their Win32 code.
constexpr auto kMessages = std::to_array<Message>({
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {15, "The system cannot find the drive specified."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {110, "The system cannot open the device or file specified."},
    {112, "There is not enough space on the disk."},
    {120, "This function is not supported on this system."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {145, "The directory is not empty."},
    {161, "The specified path is invalid."},
    {183, "Cannot create a file when that file already exists."},
    {193, "%1 is not a valid Win32 application."},
    {203, "The system could not find the environment option that was entered."},
    {206, "The filename or extension is too long."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {299, "Only part of a ReadProcessMemory or WriteProcessMemory request was completed."},
    {317, "The system cannot find message text for message number 0x%1 in the message file for %2."},
    {740, "The requested operation requires elevation."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {1004, "Invalid flags."},
    {1008, "An attempt was made to reference a token that does not exist."},
    {1051, "A stop control has been sent to a service that other running services are dependent on."},
    {1052, "The requested control is not valid for this service."},
    {1053, "The service did not respond to the start or control request in a timely fashion."},
    {1055, "The service database is locked."},
    {1056, "An instance of the service is already running."},
    {1058,
     "The service cannot be started, either because it is disabled or because it has no enabled devices "
     "associated with it."},
    {1060, "The specified service does not exist as an installed service."},
    {1061, "The service cannot accept control messages at this time."},
    {1062, "The service has not been started."},
    {1068, "The dependency service or group failed to start."},
    {1072, "The specified service has been marked for deletion."},
    {1073, "The specified service already exists."},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page."},
    {1168, "Element not found."},
    {1223, "The operation was canceled by the user."},
    {1224, "The requested operation cannot be performed on a file with a user-mapped section open."},
    {1314, "A required privilege is not held by the client."},
    {1336, "The access control list (ACL) structure is invalid."},
    {1337, "The security ID structure is invalid."},
    {1338, "The security descriptor structure is invalid."},
    {1400, "Invalid window handle."},
    {1460, "This operation returned because the timeout period expired."},
    {1601,
     "The Windows Installer Service could not be accessed. This can occur if the Windows Installer is not "
     "correctly installed. Contact your support personnel for assistance."},
    {1602, "User cancelled installation."},
    {1603, "Fatal error during installation."},
    {1604, "Installation suspended, incomplete."},
    {1605, "This action is only valid for products that are currently installed."},
    {1606, "Feature ID not registered."},
    {1607, "Component ID not registered."},
    {1608, "Unknown property."},
    {1609, "Handle is in an invalid state."},
    {1610, "The configuration data for this product is corrupt.  Contact your support personnel."},
    {1611, "Component qualifier not present."},
    {1612,
     "The installation source for this product is not available.  Verify that the source exists and that you "
     "can access it."},
    {1613,
     "This installation package cannot be installed by the Windows Installer service.  You must install a "
     "Windows service pack that contains a newer version of the Windows Installer service."},
    {1614, "Product is uninstalled."},
    {1615, "SQL query syntax invalid or unsupported."},
    {1616, "Record field does not exist."},
    {1617, "The device has been removed."},
    {1618,
     "Another installation is already in progress.  Complete that installation before proceeding with this "
     "install."},
    {1619,
     "This installation package could not be opened.  Verify that the package exists and that you can access "
     "it, or contact the application vendor to verify that this is a valid Windows Installer package."},
    {1620,
     "This installation package could not be opened.  Contact the application vendor to verify that this is "
     "a "
     "valid Windows Installer package."},
    {1621,
     "There was an error starting the Windows Installer service user interface.  Contact your support "
     "personnel."},
    {1622,
     "Error opening installation log file.  Verify that the specified log file location exists and that you "
     "can write to it."},
    {1623, "The language of this installation package is not supported by your system."},
    {1624, "Error applying transforms.  Verify that the specified transform paths are valid."},
    {1625, "This installation is forbidden by system policy.  Contact your system administrator."},
    {1626, "Function could not be executed."},
    {1627, "Function failed during execution."},
    {1628, "Invalid or unknown table specified."},
    {1629, "Data supplied is of wrong type."},
    {1630, "Data of this type is not supported."},
    {1631, "The Windows Installer service failed to start.  Contact your support personnel."},
    {1632,
     "The Temp folder is on a drive that is full or is inaccessible. Free up space on the drive or verify "
     "that "
     "you have write permission on the Temp folder."},
    {1633, "This installation package is not supported by this processor type. Contact your product vendor."},
    {1634, "Component not used on this computer."},
    {1635,
     "This update package could not be opened.  Verify that the update package exists and that you can "
     "access "
     "it, or contact the application vendor to verify that this is a valid Windows Installer update "
     "package."},
    {1636,
     "This update package could not be opened.  Contact the application vendor to verify that this is a "
     "valid "
     "Windows Installer update package."},
    {1637,
     "This update package cannot be processed by the Windows Installer service.  You must install a Windows "
     "service pack that contains a newer version of the Windows Installer service."},
    {1638,
     "Another version of this product is already installed.  Installation of this version cannot continue.  "
     "To "
     "configure or remove the existing version of this product, use Add/Remove Programs on the Control "
     "Panel."},
    {1639,
     "Invalid command line argument.  Consult the Windows Installer SDK for detailed command line help."},
    {1640,
     "Only administrators have permission to add, remove, or configure server software during a Terminal "
     "services remote session. If you want to install or configure software on the server, contact your "
     "network "
     "administrator."},
    {1641,
     "The requested operation completed successfully.  The system will be restarted so the changes can take "
     "effect."},
    {1812, "The specified image file did not contain a resource section."},
    {1813, "The specified resource type cannot be found in the image file."},
    {1814, "The specified resource name cannot be found in the image file."},
    {1815, "The specified resource language ID cannot be found in the image file."},
    {3010,
     "The requested operation is successful.  Changes will not be effective until the system is rebooted."},
    {3011,
     "The requested operation is successful.  Changes will not be effective until the service is restarted."},
    {12001, "No more handles could be generated at this time."},
    {12002, "The operation timed out."},
    {12004, "An internal error occurred in the Windows HTTP Services."},
    {12005, "The URL is invalid."},
    {12006, "The URL does not use a recognized protocol."},
    {12007, "The server name or address could not be resolved."},
    {12009, "A request to WinHttpQueryOption or WinHttpSetOption specified an invalid option value."},
    {12015, "The login attempt failed."},
    {12017, "The operation has been canceled."},
    {12018, "The type of handle supplied is incorrect for this operation."},
    {12019, "The handle supplied is not in the correct state."},
    {12029, "A connection with the server could not be established."},
    {12030, "The connection with the server was terminated abnormally."},
    {12152, "The server returned an invalid or unrecognized response."},
    {12166, "An error occurred executing the script code in the Proxy Auto-Configuration (PAC) file."},
    {12167, "The PAC file could not be downloaded."},
    {12175, "A security error occurred."},
    {12178, "The proxy auto-configuration service is not available."},
    {12180, "WinHTTP was unable to discover the URL of the Proxy Auto-Configuration (PAC) file."},
    {0x8000000A, "The data necessary to complete this operation is not yet available."},
    {0x80004001, "Not implemented"},
    {0x80004002, "No such interface supported"},
    {0x80004003, "Invalid pointer"},
    {0x80004004, "Operation aborted"},
    {0x80004005, "Unspecified error"},
    {0x8000FFFF, "Catastrophic failure"},
    {0x80010106, "Cannot change thread mode after it is set."},
    {0x80010108, "The object invoked has disconnected from its clients."},
    {0x80010119,
     "Security must be initialized before any interfaces are marshalled or unmarshalled. It cannot be "
     "changed "
     "once initialized."},
    {0x80020003, "Member not found."},
    {0x80020005, "Type mismatch."},
    {0x8002000B, "Invalid index."},
    {0x80040110, "Class does not support aggregation (or class object is remote)"},
    {0x80040111, "ClassFactory cannot supply requested class"},
    {0x80040154, "Class not registered"},
    {0x800401F0, "CoInitialize has not been called."},
    {0x800401F1, "CoInitialize has already been called."},
    {0x800401F3, "Invalid class string"},
    {0x80041315, "The Task Scheduler service is not running."},
    {0x80041318, "The task XML contains a value which is incorrectly formatted or out of range."},
    {0x8004131A, "The task XML is malformed."},
    {0x80080005, "Server execution failed"},
    {0x8009000B, "Key not valid for use in specified state."},
    {0x80092026, "The cryptographic operation failed due to a local security option setting."},
    {0x80096004, "The signature of the certificate cannot be verified."},
    {0x80096010, "The digital signature of the object did not verify."},
    {0x800B0001, "Unknown trust provider."},
    {0x800B0002, "The trust verification action specified is not supported by the specified trust provider."},
    {0x800B0003,
     "The form specified for the subject is not one supported or known by the specified trust provider."},
    {0x800B0004, "The subject is not trusted for the specified action."},
    {0x800B0100, "No signature was present in the subject."},
    {0x800B0101,
     "A required certificate is not within its validity period when verifying against the current system "
     "clock "
     "or the timestamp in the signed file."},
    {0x800B0109,
     "A certificate chain processed, but terminated in a root certificate which is not trusted by the trust "
     "provider."},
    {0x800B010A, "A certificate chain could not be built to a trusted root authority."},
    {0x800B010C, "A certificate was explicitly revoked by its issuer."},
    {0x800B0110, "The certificate is not valid for the requested usage."},
    {0x800B0111, "The certificate was explicitly marked as untrusted by the user."},
});

static_assert(std::is_sorted(kMessages.begin(), kMessages.end(),
                             [](const Message& a, const Message& b) { return a.code < b.code; }));

bool IsWindowsInstallerMessage(DWORD code) {
  return (code >= 1601 && code <= 1654) || code == 3010 || code == 3011;
}

bool MachineHasWindowsInstallerTexts() {
  try {
    const auto setting = Machine::Current().Setting("/messages/windowsInstallerTexts");
    return !setting || *setting != "false";
  } catch (const std::exception&) {
    return true;  // a machine that cannot be read has the standard texts
  }
}

}  // namespace

std::optional<std::string_view> FindSystemMessage(DWORD code) {
  // Windows' table answers an HRESULT of FACILITY_WIN32 with the text of its Win32 code.
  if ((code & 0xFFFF0000) == 0x80070000) code &= 0xFFFF;
  const auto it = std::lower_bound(kMessages.begin(), kMessages.end(), code,
                                   [](const Message& m, DWORD c) { return m.code < c; });
  if (it == kMessages.end() || it->code != code) return std::nullopt;
  if (IsWindowsInstallerMessage(code) && !MachineHasWindowsInstallerTexts()) return std::nullopt;
  return it->text;
}

}  // namespace winsim::errortext
