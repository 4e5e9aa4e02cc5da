// Seeded generator of realistic Vietnamese store and catalogue products for the search benchmark.
import type { CatalogProduct, ServerStoreProduct } from "../products";

export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Word lists as "|"-separated text; an empty entry is a name without that part.
const words = (list: string) => list.split("|");

const KINDS = words(
  "Sữa tươi|Sữa chua|Sữa đặc|Sữa bột|Bánh quy|Bánh mì|Bánh gạo|Bánh bông lan|Kẹo dẻo|Kẹo cứng|" +
    "Nước ngọt|Nước mắm|Nước tương|Nước suối|Nước ép|Nước tăng lực|Dầu ăn|Dầu gội|Dầu xả|Mì gói|Mì ly|" +
    "Phở ăn liền|Bún khô|Miến dong|Gạo thơm|Gạo nếp|Cà phê hòa tan|Cà phê rang xay|Trà xanh|Trà túi lọc|" +
    "Trà sữa|Bia lon|Xà phòng|Sữa tắm|Kem đánh răng|Bàn chải|Bột giặt|Nước giặt|Nước rửa chén|" +
    "Nước lau sàn|Khăn giấy|Giấy vệ sinh|Tương ớt|Tương cà|Hạt nêm|Bột ngọt|Đường cát|Đường phèn|" +
    "Muối i-ốt|Tiêu xay|Xúc xích|Chả lụa|Giò thủ|Lạp xưởng|Thịt hộp|Cá hộp|Trứng gà|Trứng vịt|Đậu phộng|" +
    "Hạt điều|Snack khoai tây|Rong biển|Sữa đậu nành|Bơ thực vật|Phô mai|Kem que|Tã giấy|Băng vệ sinh|" +
    "Nước hoa xịt phòng",
);
const BRANDS = words(
  "Vinamilk|TH True Milk|Dutch Lady|Nutifood|Kinh Đô|Orion|Acecook|Masan|Chin-su|Nam Ngư|Tường An|" +
    "Neptune|Trung Nguyên|Vinacafé|Lipton|Cozy|Sài Gòn|Hà Nội|Tiger|Lavie|Aquafina|Lifebuoy|Clear|" +
    "Sunsilk|P/S|Colgate|Omo|Ariel|Sunlight|Pulppy|Cholimex|Knorr|Biên Hòa|Ajinomoto|Vissan|Đức Việt|" +
    "Hạ Long|Bibica|Hảo Hảo|Vifon|Mộc Châu|Ba Vì|Đà Lạt Milk|Tân Hiệp Phát|Bích Chi|Ông Chà Và|Phú Quốc|" +
    "Cà Mau|Hữu Nghị",
);
const VARIANTS = words(
  "|||có đường|không đường|ít đường|vị dâu|vị sô-cô-la|hương cam|vị chanh|cay|đặc biệt|gia đình|mini|" +
    "nguyên chất|hương bạc hà|vị cà phê|truyền thống|cao cấp|loại 1",
);
const SIZES = words(
  "180ml|110ml|220ml|1 lít|500ml|330ml|1.5 lít|500g|1kg|200g|75g|5kg|400g|hộp 10 gói|lốc 4 hộp|" +
    "thùng 24 lon|gói 80g|chai 650ml|túi 2kg|hũ 250g",
);
const UNITS = [
  ["hộp", "lốc", "4"],
  ["chai", "thùng", "24"],
  ["gói", "thùng", "30"],
  ["lon", "thùng", "24"],
  ["túi", "bao", "10"],
  ["cái", "hộp", "12"],
  ["kg", "bao", "25"],
] as const;

function ean13(body12: string): string {
  let sum = 0;
  for (let i = 0; i < 12; i++) sum += Number(body12[i]) * (i % 2 ? 3 : 1);
  return body12 + String((10 - (sum % 10)) % 10);
}

export interface Generated {
  store: ServerStoreProduct[];
  catalog: CatalogProduct[];
  storeCodes: string[];
}

export function generateProducts(count: number, seed = 20261006): Generated {
  const rnd = seededRandom(seed);
  const pick = <T>(list: readonly T[]): T => list[Math.floor(rnd() * list.length)]!;
  const store: ServerStoreProduct[] = [];
  const catalog: CatalogProduct[] = [];
  const storeCodes: string[] = [];
  for (let i = 0; i < count; i++) {
    const kind = pick(KINDS);
    const brand = pick(BRANDS);
    const variant = pick(VARIANTS);
    const size = pick(SIZES);
    const name = [kind, brand, variant].filter(Boolean).join(" ");
    const [base, pack, per] = pick(UNITS);
    const price = (5 + Math.floor(rnd() * 400)) * 500;
    const twoUnits = rnd() < 0.4;
    const code = (n: number) => ean13(`893${String(i * 2 + n).padStart(9, "0")}`);
    const codes = rnd() < 0.3 ? [code(0), code(1)] : [code(0)];
    storeCodes.push(codes[0]!);
    const id = `sp-${i}`;
    store.push({
      id,
      product_id: `p-${i}`,
      display_name: `${name} ${size}`,
      selling_price: String(price),
      version: 1,
      units: [
        { id: `${id}-u0`, name: base, conversion_to_base: "1", is_base: true },
        ...(twoUnits ? [{ id: `${id}-u1`, name: pack, conversion_to_base: per }] : []),
      ],
      barcodes: codes.map((barcode, k) => ({ barcode, product_unit_id: `${id}-u0`, is_primary: k === 0 })),
    });
    catalog.push({
      id: `p-${i}`,
      name,
      brand,
      package_size: size,
      status: "VERIFIED",
      seq: i + 1,
      units: [
        { id: `p-${i}-u0`, name: base, conversion_to_base: "1", is_base: true },
        ...(twoUnits ? [{ id: `p-${i}-u1`, name: pack, conversion_to_base: per }] : []),
      ],
      barcodes: codes.map((barcode) => ({ barcode, product_unit_id: `p-${i}-u0`, barcode_type: "EAN13" })),
    });
  }
  return { store, catalog, storeCodes };
}
