// The devices page's label-scale try area in Chromium behind the real host, with a store that keeps
// its PLUs as its scales print them ("00001"): a label scanned into the code field becomes its value,
// and both the scanned label and the one the area makes read as the product's weight.
import { expect, test } from "../support/fixtures";
import { scan } from "../support/keys";
import { devicesSuite, openDevicesHarness } from "./devices-support";

const suite = devicesSuite();

const weighedStore = [
  { sql: "INSERT INTO sync_state (key, value) VALUES ('branch_id', 'b1')" },
  {
    sql: "INSERT INTO tenant_settings (tenant_id, order_prefix, timezone, allow_negative_stock, scale_barcode) VALUES ('t1', 'HD', 'Asia/Ho_Chi_Minh', 0, ?)",
    params: [
      JSON.stringify({
        enabled: true,
        prefix_min: 21,
        prefix_max: 21,
        plu_length: 5,
        value_kind: "WEIGHT",
        value_digits: 5,
      }),
    ],
  },
  {
    sql: "INSERT INTO store_products (id, display_name, selling_price, track_inventory, sold_by_weight, plu, search_text, is_active) VALUES ('sp-w001', 'Thịt heo ba rọi', 165000, 1, 1, '00001', 'thit heo ba roi', 1)",
  },
  {
    sql: "INSERT INTO store_product_units (store_product_id, id, name, conversion_to_base_milli, is_base, price, sort_order) VALUES ('sp-w001', 'sp-w001-kg', 'kg', 1000, 1, 165000, 0)",
  },
];

test("a scanned label goes into the label-scale code field and reads as the product's weight, as does the code the area makes", async ({
  page,
  host,
}) => {
  await openDevicesHarness(page, host, suite.harness, "page=devices&lang=vi&owner=1", weighedStore);
  const section = page.locator(".label-scale-section");
  const code = section.getByLabel("Mã trên tem cân");
  await code.click();
  await scan(page, "2100001004255");
  await expect(code).toHaveValue("2100001004255");
  await expect(code).toBeFocused();
  await code.press("Enter");
  await expect(section.getByRole("status")).toHaveText("Thịt heo ba rọi: 0,425 kg, 70.125 ₫");

  await code.fill("");
  await section.getByLabel("Mã PLU").fill("1");
  await section.getByLabel("Cân nặng (g)").fill("1250");
  await section.getByRole("button", { name: "Tạo mã thử" }).click();
  await expect(code).toHaveValue("2100001012502");
  await expect(section.getByRole("status")).toHaveText("Thịt heo ba rọi: 1,25 kg, 206.250 ₫");
});
