export { createCustomer, CustomerError, getCustomer, listDebtors, normalizePhone, searchCustomers } from "./customers";
export type { CreatedCustomer, CustomerErrorCode, CustomerRecord } from "./customers";
export { CollectError, collectDebt, debtHistory, MAX_DEBT_PAYMENT, paymentMethods } from "./debt";
export type { CollectErrorCode, DebtEntry, DebtPayment, PaymentMethod } from "./debt";
