// Transactions of the kernel transaction manager. The registry is the only
// resource manager that takes part: see the transacted keys of <winsim/registry.h>.
#pragma once

#include <winsim/types.h>

// A new transaction, or INVALID_HANDLE_VALUE. The attributes, unit of work,
// options, isolation and description are accepted and not kept; the timeout is
// not kept either: a transaction lasts until it is committed or rolled back, or
// its last handle is closed (which rolls it back).
HANDLE CreateTransaction(const void* lpTransactionAttributes, GUID* UOW, DWORD CreateOptions,
                         DWORD IsolationLevel, DWORD IsolationFlags, DWORD Timeout, LPWSTR Description);
// Applies the transaction's writes together. FALSE with the last error when it
// is not active (ERROR_TRANSACTION_ALREADY_COMMITTED, ..._ALREADY_ABORTED) or
// when a write is refused, in which case nothing is written and the
// transaction is rolled back.
BOOL CommitTransaction(HANDLE TransactionHandle);
// Drops the transaction's writes.
BOOL RollbackTransaction(HANDLE TransactionHandle);
