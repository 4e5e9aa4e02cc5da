export { createCustomer, CustomerError, getCustomer, listDebtors, normalizePhone, searchCustomers } from "./customers";
export type { CreatedCustomer, CustomerErrorCode, CustomerRecord } from "./customers";
export { CollectError, collectDebt, debtHistory, firstBankAccount, MAX_DEBT_PAYMENT, paymentMethods } from "./debt";
export type { CollectErrorCode, DebtEntry, DebtPayment, PaymentMethod, TransferAccount } from "./debt";
export { CustomersPage, customersRefreshMs } from "./CustomersPage";
export type { CustomersPageProps, SlipPrintResult } from "./CustomersPage";
