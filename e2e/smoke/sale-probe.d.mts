// The sale probe's script, as the browser benches pass it to a page.
export declare const installSale: string;
