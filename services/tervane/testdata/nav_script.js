// Navigation script of the tests: the "page" parameter picks the target.
var page = Ipm3_Var("page");
if (page == "buy") {
  Ipm3_Set("pul", "https://shop.example.test/buy.ASPX?src=app");
  Ipm3_Set("item", "pro & <more>");
  Ipm3_Ret("missing,item");
} else if (page == "help") {
  Ipm3_Set("pul", "https://help.example.test/index.html");
} else if (page == "drop") {
  Ipm3_Set("page");
  Ipm3_Set("pul", "https://help.example.test/" + Ipm3_Var("page"));
} else if (page == "loop") {
  for (;;) {}
} else if (page == "throw") {
  throw new Error("no page");
}
