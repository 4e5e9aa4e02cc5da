// A receipt as every printed document of the till is built from it: the sale screens and the
// website's print jobs fill it, the device encoders lay it out.

/** One byte per dot, row by row; 1 is black. */
export interface MonoImage {
  mono: Uint8Array;
  width: number;
  height: number;
}

export interface ReceiptLabels {
  phone: string;
  number: string;
  cashier: string;
  discount: string;
  subtotal: string;
  total: string;
  change: string;
  debtThisOrder: string;
  customer: string;
  debt: string;
  pointsEarned: string;
  pointsRedeemed: string;
  pointsBalance: string;
  returned: string;
  refundTotal: string;
  netTotal: string;
  returnedToDebt: string;
  stillOwed: string;
  cancelled: string;
  cancelledAt: string;
  cancelReason: string;
}

export interface ReceiptLine {
  name: string;
  quantity: string;
  unitPrice: number;
  total: number;
  discount?: number;
}

export interface ReceiptData {
  labels?: ReceiptLabels;
  logo?: MonoImage;
  storeName: string;
  address?: string;
  phone?: string;
  title: string;
  orderNumber: string;
  dateTime: string;
  cashier?: string;
  lines: ReceiptLine[];
  subtotal: number;
  discount?: number;
  total: number;
  payments?: { label: string; amount: number }[];
  paymentMethod?: string;
  paid?: number;
  /** What the sale still owes: after its returns, it shows under them. */
  debtThisOrder?: number;
  change?: number;
  returns?: {
    lines: { name: string; quantity: string; amount: number }[];
    refundTotal: number;
    /** The part of `refundTotal` taken off the sale's debt rather than handed back. */
    debtApplied?: number;
    netTotal: number;
  };
  /** A cancelled sale: when (already formatted) and why. */
  cancelled?: { at: string; reason?: string };
  points?: { earned?: number; redeemed?: number; balance?: number };
  customer?: { name: string; phone?: string };
  debtBalance?: number;
  qr?: { payload: string; caption?: string };
  footer?: string;
  barcode?: string;
}
