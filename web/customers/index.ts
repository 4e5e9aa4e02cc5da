export { createCustomer, CustomerError, getCustomer, listDebtors, normalizePhone, searchCustomers } from "./customers";
export type { CreatedCustomer, CustomerErrorCode, CustomerRecord } from "./customers";
