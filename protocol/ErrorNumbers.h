#pragma once

#include <QtGlobal>

// Error numbers that travel in answers. M errors keep their standard code (M6 -> 6);
// the server's own failures lie in the 5000s. The client adds its own (10000s) in
// platform/ServerError.h.
namespace ErrorNumber {

inline constexpr qint32 MUndefinedLocal = 6;
inline constexpr qint32 MUndefinedGlobal = 7;
inline constexpr qint32 MDivideByZero = 9;
inline constexpr qint32 MLabelNotFound = 13;
inline constexpr qint32 MStringTooLong = 75;
inline constexpr qint32 MOverflow = 92;
// Implementation-specific M errors: anything outside the supported subset, and a
// command line that exceeds its storage budget.
inline constexpr qint32 MSyntax = 1000;
inline constexpr qint32 MResource = 1001;

inline constexpr qint32 BadRequest = 5001; // payload is no valid request
inline constexpr qint32 UnknownOperation = 5002;
inline constexpr qint32 UnknownNamespace = 5003;
inline constexpr qint32 NoNamespace = 5004; // request before "connect"
inline constexpr qint32 UnknownClass = 5005;
inline constexpr qint32 UnknownMethod = 5006;
inline constexpr qint32 UnknownProperty = 5007;
inline constexpr qint32 UnknownQuery = 5008;
inline constexpr qint32 InvalidHandle = 5009;  // no such object or result set in this job
inline constexpr qint32 ObjectNotFound = 5010; // open by id: no such id
inline constexpr qint32 NotPersistent = 5011;  // open/save on a class without storage
inline constexpr qint32 FaultsNotAllowed = 5012;
inline constexpr qint32 FrameError = 5013; // broken framing; the connection is closed
inline constexpr qint32 TooManyConnections = 5014;
inline constexpr qint32 IdleTimeout = 5015;
inline constexpr qint32 TooManyObjects = 5016;
inline constexpr qint32 Internal = 5017; // database failure inside the server
inline constexpr qint32 AlreadyConnected = 5018;
inline constexpr qint32 NotExecuted = 5019;   // fetch before execute
inline constexpr qint32 InjectedFault = 5020; // default number of a "fail" fault
inline constexpr qint32 NotLoggedIn = 5021;   // the job has not proved a user's password
inline constexpr qint32 NoPermission = 5022;  // the user's group or location rule forbids it
inline constexpr qint32 OtherCompany = 5023;  // a company argument other than the login's
inline constexpr qint32 ReadOnly = 5024;      // set or save on a class that clients only read
// Too many refused requests before the login, or failed passwords from one address;
// the connection is closed.
inline constexpr qint32 TooManyAttempts = 5025;

} // namespace ErrorNumber
