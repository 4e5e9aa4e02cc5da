// What the sale screen shows beyond the cart: the payment dialog and the last completed sale.
// The customer display and the pole display read it; only the sale screen writes it.
import { create } from "zustand";
import type { PaymentMethod } from "./payments";

export interface PaymentDialogState {
  open: boolean;
  method: PaymentMethod;
  /** What is still to pay while the dialog is open. */
  amountDue: number;
  /** The transfer code shown in the dialog, or null. */
  qrPayload: string | null;
}

export interface LastSale {
  orderId: string;
  orderNo: string;
  total: number;
  paid: number;
  change: number;
  debt: number;
  /** Whether a first print of its receipt went through. */
  printed: boolean;
}

export interface SaleScreenState {
  payment: PaymentDialogState;
  lastSale: LastSale | null;
  setPayment(patch: Partial<PaymentDialogState>): void;
  closePayment(): void;
  setLastSale(sale: LastSale | null): void;
  markPrinted(orderId: string): void;
}

export const closedPayment: PaymentDialogState = { open: false, method: "CASH", amountDue: 0, qrPayload: null };

export const useSaleScreenStore = create<SaleScreenState>()((set) => ({
  payment: closedPayment,
  lastSale: null,
  // A patch that changes nothing leaves the state as it is: each change costs its readers a render.
  setPayment: (patch) =>
    set((s) =>
      (Object.keys(patch) as (keyof PaymentDialogState)[]).every((key) => s.payment[key] === patch[key])
        ? s
        : { payment: { ...s.payment, ...patch } },
    ),
  closePayment: () => set({ payment: closedPayment }),
  setLastSale: (lastSale) => set({ lastSale }),
  markPrinted: (orderId) =>
    set((s) => (s.lastSale?.orderId === orderId ? { lastSale: { ...s.lastSale, printed: true } } : {})),
}));
