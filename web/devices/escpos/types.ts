// The receipt model every printed document of the till is built from.

export type Paper = "58mm" | "80mm";

export interface PaperSpec {
  dots: number;
  columns: number;
  margin: number;
  baseFont: number;
  qrModule: number;
}

export const paperSpecs: Record<Paper, PaperSpec> = {
  "58mm": { dots: 384, columns: 32, margin: 8, baseFont: 22, qrModule: 5 },
  "80mm": { dots: 576, columns: 48, margin: 12, baseFont: 24, qrModule: 6 },
};

/** One byte per dot, row by row; 1 is black. */
export interface MonoImage {
  mono: Uint8Array;
  width: number;
  height: number;
}

export type TextSize = "xl" | "large" | "title" | "normal" | "caption" | "small";

export const sizeOffsets: Record<TextSize, number> = {
  xl: 6,
  large: 4,
  title: 2,
  normal: 0,
  caption: -2,
  small: -3,
};

export type ReceiptBlock =
  | ({ kind: "image" } & MonoImage)
  | { kind: "center"; text: string; bold?: boolean; size?: TextSize }
  | { kind: "pair"; left: string; right: string; bold?: boolean; size?: TextSize }
  | { kind: "rule" }
  | { kind: "gap" }
  | { kind: "qr"; payload: string; caption?: string }
  | { kind: "barcode"; value: string; caption?: string };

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
  debtThisOrder?: number;
  change?: number;
  returns?: {
    lines: { name: string; quantity: string; amount: number }[];
    refundTotal: number;
    netTotal: number;
  };
  points?: { earned?: number; redeemed?: number; balance?: number };
  customer?: { name: string; phone?: string };
  debtBalance?: number;
  qr?: { payload: string; caption?: string };
  footer?: string;
  barcode?: string;
}

/** Options of a whole receipt's bytes. */
export interface EncodeOptions {
  openDrawer?: boolean;
  drawerPin?: 0 | 1;
}

/** The 2D context of a new offscreen canvas of the given size in dots. */
export type CanvasFactory = (width: number, height: number) => OffscreenCanvasRenderingContext2D;
